#pragma once

#include "appserverclient.h"
#include "platform/clientdataset.h"
#include "platform/variant.h"

#include <QList>
#include <QString>
#include <memory>

namespace qv {

class SDCOMConnection;

/// @brief The server's dispatch object: calls any operation by name.
class TAppServerDispatch {
  public:
    explicit TAppServerDispatch(SDCOMConnection& connection) : m_connection(connection) {}

    /// @brief Calls `operation` with its arguments passed by reference (null pointers pass
    /// an empty value); returns the operation's result.
    /// @throws Exception (Transport) when the connection is closed or the call fails.
    Variant Call(const QString& operation, const QList<Variant*>& arguments = {});
    /// @brief The same with the reply's large byte arrays passed to `sink` as they arrive
    /// (they read as empty), so that they never sit whole in memory.
    Variant Call(const QString& operation, const QList<Variant*>& arguments, const BlobSink& sink);

  private:
    SDCOMConnection& m_connection;
};

/// @brief A connection to the application server.
///
/// `ComputerName` chooses the transport: "host:port" over TCP (TLS unless the host is a
/// loopback address), "embedded:<sqlite file>" for the server running in this process on
/// that database (one per process and file, shared by every connection), and the empty
/// name for the default endpoint of the client settings. Opening checks the server
/// identity (the standard and the own GUID/name pairs and the public key token).
/// A connection is used from one thread at a time.
class SDCOMConnection final : public IProviderConnection {
  public:
    QString ComputerName;
    QString ServerGUID;
    QString ServerName;
    QString OwnServerGUID;
    QString OwnServerName;
    QString PublicKeyToken;

    SDCOMConnection();
    ~SDCOMConnection() override;
    SDCOMConnection(const SDCOMConnection&) = delete;
    SDCOMConnection& operator=(const SDCOMConnection&) = delete;

    /// @throws Exception (Transport) when the server cannot be reached or refuses the
    /// identity.
    void Open();
    void Close();
    bool Connected() const { return m_client != nullptr; }
    void SetConnected(bool connected);

    TAppServerDispatch& AppServer() { return m_dispatch; }

    /// @brief The framework log-in of the host session over this connection.
    LoginResult Login(const QString& user, const QString& password, int company,
                      const QString& program, const QString& alias);

    /// @brief Ends the session this connection logged in, if any; the connection stays open.
    /// @throws Exception (Transport) when the server cannot be told.
    void Logout();

    /// @brief Opens a provider of the server and returns its packet (fields, then rows).
    /// @throws Exception (Transport) when closed or when the call fails.
    TDataPacket OpenProvider(const QString& providerName, const QString& commandText,
                             const TParams& params) override;

    /// @brief The endpoint this connection is (or would be) connected to.
    QString Endpoint() const;

    /// @brief The typed client of the open connection.
    /// @throws Exception (Transport) when the connection is closed.
    AppServerClient& Client();

  private:
    std::unique_ptr<AppServerClient> m_client;
    TAppServerDispatch m_dispatch{*this};
};

} // namespace qv
