#pragma once

#include "platform/columnstore.h"
#include "platform/variant.h"
#include "wirecodec.h"

#include <QList>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>

namespace grpc {
class Channel;
class Status;
} // namespace grpc

namespace qv {

/// @brief The server identity a connection asks for.
struct ServerIdentityRequest {
    QString serverGuid;
    QString serverName;
    QString ownGuid;
    QString ownName;
    QString publicKeyToken;
};

/// @brief A company the logged-in user may use.
struct SessionCompany {
    int code = 0;
    QString name;
    QString taxId;
    int country = 0;
};

/// @brief What the framework log-in answers.
struct LoginResult {
    int sessionId = 0;
    QString userCode;
    QString userName;
    QString userType;
    int company = 0;
    QList<SessionCompany> companies;
};

/// @brief One field of a provider's packet, as the wire describes it.
struct WireField {
    QString name;
    int type = 0; ///< the wire's FieldType number
    int size = 0;
    bool required = false;
    bool readOnly = false;
};

/// @brief One parameter sent to a provider.
struct WireParam {
    QString name;
    int type = 0;      ///< the wire's FieldType number
    int direction = 1; ///< the wire's ParamDirection number
    Variant value;
};

/// @brief Receives a provider's packet as it streams in: the fields once, then rows.
///
/// With `columns` set the rows are asked for in column form and go straight into it (a
/// column per field, made when the fields arrive); `row` is then not called.
struct ProviderSink {
    std::function<void(const QList<WireField>&)> fields;
    std::function<void(QList<Variant>&& row)> row;
    TColumnStore* columns = nullptr;
};

/// @brief Makes a new channel to the client's server.
using ChannelSource = std::function<std::shared_ptr<grpc::Channel>()>;

/// @brief The typed client of the application server over a gRPC channel.
///
/// Every call carries a deadline and, once a log-in succeeded, the session token as
/// metadata. Failures of the transport or refusals of the server raise Exception
/// (ErrorKind::Transport) with a message a user understands and the transport's own text
/// as its detail. After a call that could not reach the server, the next call goes over a
/// new channel from `source` (the session kept): a server back in service is reached on the
/// user's next action, without waiting out the old channel's reconnection pauses. Not
/// thread-safe: one client per thread.
class AppServerClient {
  public:
    /// @throws the errors of `source`.
    AppServerClient(ChannelSource source, QString endpoint, std::chrono::milliseconds deadline);
    ~AppServerClient();

    /// @brief Checks that the server is the one asked for.
    void hello(const ServerIdentityRequest& identity, const QString& clientVersion);

    /// @brief The framework log-in; on success the session is this client's.
    LoginResult login(const QString& user, const QString& password, int company,
                      const QString& program, const QString& alias);

    /// @brief Ends this client's session on the server; without one it does nothing. The
    /// session is this client's no more, even when the call fails. Its deadline is short, so
    /// that a server gone away keeps nobody waiting.
    void logout();

    /// @brief Calls an operation by name; every argument is written back as the server left
    /// it. A log-in operation that answers a session token makes it this client's session.
    /// With a sink, the reply's large byte arrays go there as they arrive and read as empty.
    Variant invoke(const QString& operation, const QList<Variant*>& arguments,
                   const BlobSink& sink = {});

    /// @brief Opens a provider and streams its packet into `sink`.
    void openProvider(const QString& provider, const QString& commandText,
                      const QList<WireParam>& params, const ProviderSink& sink);

    const QString& endpoint() const { return m_endpoint; }
    bool hasSession() const { return !m_sessionToken.empty(); }

  private:
    struct Stubs;
    Stubs& stubs();
    [[noreturn]] void fail(const grpc::Status& status, const QString& what);
    ChannelSource m_source;
    std::unique_ptr<Stubs> m_stubs;
    bool m_lost = false; ///< the last call could not reach the server
    QString m_endpoint;
    std::chrono::milliseconds m_deadline;
    std::string m_sessionToken;
};

} // namespace qv
