#pragma once

#include "client/sclientdataset.h"

#include <QObject>

namespace qv {

/// @brief The interface data module: the SAP interface records of one company and process
/// date (`QryNmSapMc`) and the company's delivery parameters (`QryGnPakac`), both read from
/// providers of the application server. Bind them to a connection before opening.
class TDtmVorpane final : public QObject {
    Q_OBJECT

  public:
    explicit TDtmVorpane(QObject* parent = nullptr);
    ~TDtmVorpane() override;

    /// @brief Gives the datasets the connection (the process form's).
    void SetConnection(SDCOMConnection* connection);

    SClientDataSet QryNmSapMc{QStringLiteral("QryNmSapMc")};
    /// @brief How many records the company has on the date, whatever criteria narrow the
    /// list (field TOTAL); same parameters as QryNmSapMc.
    SClientDataSet QryCuentaNmSapMc{QStringLiteral("QryCuentaNmSapMc")};
    SClientDataSet QryGnPakac{QStringLiteral("QryGnPakac")};
};

} // namespace qv
