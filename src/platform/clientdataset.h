#pragma once

#include "datapacket.h"
#include "dataset.h"
#include "params.h"

#include <QString>

namespace qv {

/// @brief What a provider-backed dataset needs from the application server: the data of a
/// provider opened with a command text and parameters. Completed by the wire layer.
class IProviderConnection {
  public:
    virtual ~IProviderConnection() = default;

    /// @brief Opens provider `providerName` with `commandText` (may be empty: the provider's
    /// own statement) and the parameters in their order, and returns its field definitions
    /// and rows.
    /// @throws Exception (Transport) when the server cannot be reached; the server's errors.
    virtual TDataPacket OpenProvider(const QString& providerName, const QString& commandText,
                                     const TParams& params) = 0;
};

/// @brief The in-memory dataset, which can also be filled from a provider of the
/// application server.
///
/// In memory: set FieldDefs (or create persistent fields) and call CreateDataSet, or load
/// an XML data packet (LoadFromString, SetXMLData). From a provider: set ProviderName, an
/// optional CommandText and a Connection, then Open; the parameters travel with the request.
class TClientDataSet : public TDataSet {
  public:
    const QString& ProviderName() const { return m_providerName; }
    void SetProviderName(const QString& name) { m_providerName = name; }
    /// @brief The statement sent to the provider.
    const QString& CommandText() const { return m_commandText; }
    void SetCommandText(const QString& text) { m_commandText = text; }
    /// @brief The application-server connection; not owned, must outlive its use here.
    IProviderConnection* Connection() const { return m_connection; }
    void SetConnection(IProviderConnection* connection) { m_connection = connection; }

    /// @brief Opens the dataset empty, with fields from FieldDefs (from the persistent fields
    /// when FieldDefs is empty).
    /// @throws Exception (DataSet) when it is open or no field is defined.
    void CreateDataSet();
    /// @brief Asks the provider again with `commandText`; the records there stay until the new
    /// ones arrived. A failure leaves the dataset and its command text as they were.
    /// @throws the errors of Open.
    void Reopen(const QString& commandText);
    /// @brief Deletes every record without recording the deletions.
    /// @throws Exception (DataSet) when the dataset is closed.
    void EmptyDataSet() { emptyRecords(); }

    /// @brief Replaces fields and records by those of an XML data packet and opens the
    /// dataset; see TDataPacket for the form.
    /// @throws Exception (DataPacket) "Paquete de datos no válido: <reason>" before anything in
    /// the dataset changes; the errors of opening (a persistent field the packet lacks).
    void LoadFromString(const QString& xml);
    /// @brief The fields and every record as an XML data packet (the filter and the change log
    /// are not saved). A record being edited is posted first.
    /// @throws Exception (DataSet) when the dataset is closed.
    QString SaveToString();
    QString XMLData() { return SaveToString(); }
    void SetXMLData(const QString& xml) { LoadFromString(xml); }

  protected:
    /// @throws Exception (DataSet) without a provider name or without a connection; the
    /// connection's errors.
    TDataPacket doOpen() override;

  private:
    QString m_providerName;
    QString m_commandText;
    IProviderConnection* m_connection = nullptr;
};

} // namespace qv
