#pragma once

#include "context/server_context.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace grpc {
class Channel;
class Server;
} // namespace grpc

namespace qv::server {

class AppServerService;

/// @brief The PEM files of a TLS listener.
struct TlsFiles {
    std::string certificateChainFile;
    std::string privateKeyFile;
};

/// @brief A running application server: in this process only, or also listening on TCP.
/// It stops when destroyed. Thread-safe.
class HealthWatch;
class PeriodicTask;

/// @brief A running application server. It also answers the standard health check
/// (grpc.health.v1.Health): NOT_SERVING while its database cannot be opened and read.
class AppServerHost {
  public:
    /// @brief Starts a server reachable only through inProcessChannel().
    /// @throws ServerError (Internal) when the database or output folder cannot be opened.
    static std::unique_ptr<AppServerHost> StartInProcess(ServerOptions options);

    /// @brief Starts a server listening on `listenAddress` ("host:port"; port 0 picks a free
    /// one). Without TLS only a loopback address is accepted.
    /// @throws ServerError (FailedPrecondition) for a non-loopback address without TLS,
    /// (Internal) when it cannot listen or start.
    static std::unique_ptr<AppServerHost> StartTcp(ServerOptions options,
                                                   const std::string& listenAddress,
                                                   const std::optional<TlsFiles>& tls = {});

    ~AppServerHost();
    AppServerHost(const AppServerHost&) = delete;
    AppServerHost& operator=(const AppServerHost&) = delete;

    /// @brief A channel to this server inside this process (no network, no TLS).
    std::shared_ptr<grpc::Channel> inProcessChannel() const;

    /// @brief The TCP port it listens on (0 when in process only) and "host:port".
    int port() const { return m_port; }
    const std::string& address() const { return m_address; }

    ServerContext& context() { return *m_context; }

    /// @brief Stops taking calls and waits up to the stop grace (ServerOptions) for running
    /// ones, then cancels them. Idempotent.
    void shutdown();

  private:
    AppServerHost() = default;
    static std::unique_ptr<AppServerHost> start(ServerOptions options,
                                                const std::string* listenAddress,
                                                const std::optional<TlsFiles>& tls);

    std::unique_ptr<ServerContext> m_context;
    std::unique_ptr<AppServerService> m_service;
    std::unique_ptr<grpc::Server> m_server;
    std::unique_ptr<HealthWatch> m_health;
    std::unique_ptr<PeriodicTask> m_sweep; ///< of the outputs past their retention
    int m_port = 0;
    std::string m_address;
};

/// @brief True when the host part of "host:port" is a loopback address (127.0.0.0/8 or ::1)
/// or a name that resolves to such addresses only ("localhost"); the text is parsed and
/// resolved, never matched as a prefix.
bool IsLoopbackAddress(std::string_view listenAddress);

} // namespace qv::server
