#pragma once

#include "platform/clientdataset.h"
#include "sdcomconnection.h"

namespace qv {

/// @brief The provider-backed dataset of the framework: a client dataset whose rows come
/// from a provider of the application server over an SDCOMConnection.
///
/// Set the connection (`SetRemoteServer`), `ProviderName`, optionally `CommandText` and the
/// parameters (by name or by position), then Open. The connection must outlive its use.
class SClientDataSet : public TClientDataSet {
  public:
    SClientDataSet() = default;
    explicit SClientDataSet(const QString& name) { SetName(name); }

    SDCOMConnection* RemoteServer() const { return m_remoteServer; }
    void SetRemoteServer(SDCOMConnection* connection) {
        m_remoteServer = connection;
        SetConnection(connection);
    }

  private:
    SDCOMConnection* m_remoteServer = nullptr;
};

} // namespace qv
