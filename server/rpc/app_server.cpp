/*
 * Starts, watches and stops a gRPC server that is reachable inside the process or also over TCP.
 * Both start functions lead to start(), which settles the credentials, builds the context and the
 * service, starts the server, and then sets up the periodic database check and the sweep of
 * expired outputs. Those two tasks hold raw pointers into the context and the server, so
 * shutdown() ends them before the server goes. The context and the service outlive the server,
 * whose calls use them.
 */
#include "rpc/app_server.h"

#include "base/periodic_task.h"
#include "base/server_error.h"
#include "base/text.h"
#include "db/database.h"
#include "db/dialect.h"
#include "rpc/health_watch.h"
#include "rpc/service.h"

#include <algorithm>
#include <arpa/inet.h>
#include <fstream>
#include <grpcpp/ext/proto_server_reflection_plugin.h>
#include <grpcpp/grpcpp.h>
#include <grpcpp/health_check_service_interface.h>
#include <grpcpp/impl/server_builder_option.h>
#include <grpcpp/security/server_credentials.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sstream>

namespace qv::server {
namespace {

// 64 MiB, set on the server and on the in-process channel alike: gRPC's default for received
// messages is smaller, so both ends need it.
constexpr int kMaxMessageBytes = 64 * 1024 * 1024;
constexpr int kMaxThreads = 64;

std::string_view hostOf(std::string_view address) {
    if (!address.empty() && address.front() == '[') {
        const size_t close = address.find(']');
        return close == std::string_view::npos ? address : address.substr(1, close - 1);
    }
    const size_t colon = address.rfind(':');
    return colon == std::string_view::npos ? address : address.substr(0, colon);
}

// 127.0.0.0/8, ::1, and 127.0.0.0/8 mapped into IPv6.
bool isLoopback(const sockaddr& address) {
    if (address.sa_family == AF_INET) {
        const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
        return (ntohl(v4.sin_addr.s_addr) >> 24) == 127;
    }
    if (address.sa_family == AF_INET6) {
        const in6_addr& v6 = reinterpret_cast<const sockaddr_in6&>(address).sin6_addr;
        if (IN6_IS_ADDR_LOOPBACK(&v6))
            return true;
        return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127;
    }
    return false;
}

std::string withPort(const std::string& address, int port) {
    const size_t colon = address.rfind(':');
    const std::string host = colon == std::string::npos ? address : address.substr(0, colon);
    return host + ":" + std::to_string(port);
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        ThrowInternal("no se puede leer " + path);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

// With TLS any address is accepted, and without it the address must be loopback. The PEM files are
// read here, once, so files replaced later take effect at the next start.
std::shared_ptr<grpc::ServerCredentials> credentialsFor(const std::string& address,
                                                        const std::optional<TlsFiles>& tls) {
    if (tls) {
        grpc::SslServerCredentialsOptions options;
        options.pem_key_cert_pairs.push_back(
            {readFile(tls->privateKeyFile), readFile(tls->certificateChainFile)});
        return grpc::SslServerCredentials(options);
    }
    if (!IsLoopbackAddress(address))
        throw ServerError(ErrorCode::FailedPrecondition,
                          "no se escucha en " + address +
                              " sin TLS: dé --tls-cert y --tls-key, o escuche en una dirección "
                              "de bucle local como 127.0.0.1");
    return grpc::InsecureServerCredentials();
}

// Linking the reflection library registers its plug-in with every builder of the process:
// this option keeps it on the servers whose setting asks for it, and only there.
class ReflectionOption : public grpc::ServerBuilderOption {
  public:
    explicit ReflectionOption(bool on) : m_on(on) {}
    void UpdateArguments(grpc::ChannelArguments*) override {}
    void UpdatePlugins(std::vector<std::unique_ptr<grpc::ServerBuilderPlugin>>* plugins) override {
        // Removes the plug-in that linking registered even when reflection is on, so that the one
        // added below is not a second copy.
        std::erase_if(*plugins, [](const std::unique_ptr<grpc::ServerBuilderPlugin>& plugin) {
            return dynamic_cast<grpc::reflection::ProtoServerReflectionPlugin*>(plugin.get());
        });
        if (m_on)
            plugins->push_back(std::make_unique<grpc::reflection::ProtoServerReflectionPlugin>());
    }

  private:
    bool m_on;
};

// A fresh connection each time: a database file gone, locked or broken shows at once, and a
// database server that went away shows within the time limit. A packet not acknowledged
// within `linkLimit` means a link cut off: the check gives up then, so that the next one
// sends its own, and a link back is seen at once rather than at TCP's next retry.
bool databaseAnswers(const std::string& path, std::chrono::milliseconds timeLimit,
                     std::chrono::milliseconds linkLimit) {
    if (path.empty())
        return false;
    // Without create, a missing file counts as a failure instead of being replaced by a new, empty
    // database. The connection gets the shorter of the two limits: 5 s and 2 s give it 2 s, while
    // the statement keeps 5 s.
    auto db = OpenDatabase(path, {.create = false,
                                  .statementTimeLimit = timeLimit,
                                  .connectTimeLimit = std::min(timeLimit, linkLimit)});
    // COUNT(*) gives one row even for a table without rows, so a database with no companies yet
    // still counts as answering.
    return !QueryRow(*db, "SELECT COUNT(*) FROM GN_EMPRE").empty();
}

} // namespace

bool IsLoopbackAddress(std::string_view listenAddress) {
    const std::string host(hostOf(listenAddress));
    if (host.empty())
        return false; // ":port" listens on every address
    // Asks for IPv4 and IPv6 addresses together, so that a name is judged by all it resolves to.
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_flags = AI_ADDRCONFIG;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || !found) {
        hints.ai_flags = 0; // a machine without a configured address still knows "localhost"
        // A name that cannot be resolved counts as not loopback, so listening on it takes TLS.
        if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || !found)
            return false;
    }
    // One address outside loopback is enough for false. The list has at least one entry here, so
    // true does not come from an empty list.
    bool onlyLoopback = true;
    for (const addrinfo* a = found; a; a = a->ai_next)
        onlyLoopback = onlyLoopback && isLoopback(*a->ai_addr);
    ::freeaddrinfo(found);
    return onlyLoopback;
}

std::unique_ptr<AppServerHost> AppServerHost::StartInProcess(ServerOptions options) {
    return start(std::move(options), nullptr, std::nullopt);
}

std::unique_ptr<AppServerHost> AppServerHost::StartTcp(ServerOptions options,
                                                       const std::string& listenAddress,
                                                       const std::optional<TlsFiles>& tls) {
    return start(std::move(options), &listenAddress, tls);
}

std::unique_ptr<AppServerHost> AppServerHost::start(ServerOptions options,
                                                    const std::string* listenAddress,
                                                    const std::optional<TlsFiles>& tls) {
    // The constructor is private, which rules out make_unique. If a later step throws, the
    // destructor runs on the half-built host, and shutdown() copes with members still null.
    std::unique_ptr<AppServerHost> host(new AppServerHost());
    // Settled before the context is built, so a refused address or an unreadable PEM file ends the
    // start before any database or output folder is touched.
    std::shared_ptr<grpc::ServerCredentials> credentials;
    if (listenAddress)
        credentials = credentialsFor(*listenAddress, tls);
    host->m_context = std::make_unique<ServerContext>(std::move(options));
    host->m_service = std::make_unique<AppServerService>(*host->m_context);

    // Has to come before BuildAndStart(), which creates the health service that is fetched further
    // down.
    grpc::EnableDefaultHealthCheckService(true);
    grpc::ServerBuilder builder;
    builder.SetMaxReceiveMessageSize(kMaxMessageBytes);
    builder.SetMaxSendMessageSize(kMaxMessageBytes);
    grpc::ResourceQuota quota("qvorpane-server");
    quota.SetMaxThreads(kMaxThreads);
    builder.SetResourceQuota(quota);
    // Idle pollers wake this often; it bounds how long a shutdown waits for them.
    builder.SetSyncServerOption(grpc::ServerBuilder::SyncServerOption::CQ_TIMEOUT_MSEC, 100);
    // The builder does not take ownership: m_service must live until the server has stopped.
    builder.RegisterService(host->m_service.get());
    builder.SetOption(std::make_unique<ReflectionOption>(host->m_context->options().reflection));
    // The bound port is written to m_port during BuildAndStart(), not here. The host is on the
    // heap, so that address stays valid when the pointer is returned.
    if (listenAddress)
        builder.AddListeningPort(*listenAddress, credentials, &host->m_port);
    host->m_server = builder.BuildAndStart();
    if (!host->m_server)
        ThrowInternal(listenAddress ? "no se puede escuchar en " + *listenAddress
                                    : std::string("no se puede iniciar el servidor"));
    if (listenAddress) {
        // A port still at 0 after the build means that nothing was bound, even though a server
        // object exists.
        if (host->m_port == 0)
            ThrowInternal("no se puede escuchar en " + *listenAddress);
        host->m_address = withPort(*listenAddress, host->m_port);
    }
    // The check captures its own copy of the path and limits, so it reads nothing from the context
    // while it runs. The callback after it does hold raw pointers to the health service and the
    // log, which is why m_health must end before the server and the context.
    const std::string database = host->m_context->options().databasePath;
    grpc::HealthCheckServiceInterface* health = host->m_server->GetHealthCheckService();
    host->m_health = std::make_unique<HealthWatch>(
        [database, limit = host->m_context->options().healthTimeLimit,
         link = host->m_context->options().healthInterval] {
            return databaseAnswers(database, limit, link);
        },
        [health, log = &host->m_context->log()](bool serving) {
            if (health)
                health->SetServingStatus(serving);
            if (serving)
                log->write("la base de datos responde de nuevo: SERVING");
            else
                log->warning("la base de datos no responde: NOT_SERVING");
        },
        host->m_context->options().healthInterval);
    host->m_sweep = std::make_unique<PeriodicTask>(
        [context = host->m_context.get()] { context->sweepExpiredOutputs(); },
        host->m_context->options().outputSweepInterval);
    return host;
}

AppServerHost::~AppServerHost() {
    shutdown();
}

std::shared_ptr<grpc::Channel> AppServerHost::inProcessChannel() const {
    if (!m_server)
        ThrowInternal("el servidor se detuvo");
    grpc::ChannelArguments arguments;
    arguments.SetMaxReceiveMessageSize(kMaxMessageBytes);
    arguments.SetMaxSendMessageSize(kMaxMessageBytes);
    return m_server->InProcessChannel(arguments);
}

// m_server doubles as the running flag: it is reset last, and a second call, such as the
// destructor's after an explicit shutdown, returns at once.
void AppServerHost::shutdown() {
    if (!m_server)
        return;
    // The watch goes before the status is set to false below, as it could otherwise set it back to
    // serving during the drain.
    m_health.reset();
    m_sweep.reset();
    m_context->markStopping();
    if (auto* health = m_server->GetHealthCheckService())
        health->SetServingStatus(false); // a balancer stops sending calls while it drains
    // Calls being served get the grace period to finish, then they are cancelled; without any, idle
    // connections are dropped at once instead of waiting for their clients to hang up.
    const auto grace =
        m_service->activeCalls() > 0 ? m_context->options().stopGrace : std::chrono::seconds(0);
    // Shutdown() takes a point in time, not a duration. Wait() then blocks until the calls have
    // ended, so the service and the context are still there for handlers that are finishing.
    m_server->Shutdown(std::chrono::system_clock::now() + grace);
    m_server->Wait();
    m_server.reset();
}

} // namespace qv::server
