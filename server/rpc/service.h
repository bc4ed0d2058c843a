#pragma once

#include "qvorpane.grpc.pb.h"
#include "rpc/call_limits.h"
#include "rpc/fair_workers.h"

#include <atomic>
#include <string>

namespace qv::server {

class ServerContext;

/// @brief The AppServer service of the wire contract: identity check, framework log-in and
/// log-out, operations by name and providers. Every call but Hello, Login and the log-in
/// operations needs the session token in the "x-qv-session" metadata. A session runs at most
/// the server's callsPerSession calls at once, and a stream whose client stops reading is
/// cancelled after stalledStreamLimit. Log-ins run on gRPC's callback API: an attempt waits
/// for its password check in a queue of its client address, served in turn with the other
/// addresses by a few threads of their own, and holds no thread while it waits; a flood from
/// some addresses fills their queues, which then refuse at once, and leaves the others' turns
/// and the threads of the other calls alone. Thread-safe.
class AppServerService final : public qvorpane::wire::AppServer::WithCallbackMethod_Login<
                                   qvorpane::wire::AppServer::Service> {
  public:
    explicit AppServerService(ServerContext& context);

    grpc::Status Hello(grpc::ServerContext* rpc, const qvorpane::wire::HelloRequest* request,
                       qvorpane::wire::HelloReply* reply) override;
    grpc::ServerUnaryReactor* Login(grpc::CallbackServerContext* rpc,
                                    const qvorpane::wire::LoginRequest* request,
                                    qvorpane::wire::LoginReply* reply) override;
    grpc::Status Logout(grpc::ServerContext* rpc, const qvorpane::wire::LogoutRequest* request,
                        qvorpane::wire::LogoutReply* reply) override;
    grpc::Status Invoke(grpc::ServerContext* rpc, const qvorpane::wire::InvokeRequest* request,
                        grpc::ServerWriter<qvorpane::wire::InvokeReplyPart>* writer) override;
    grpc::Status OpenProvider(grpc::ServerContext* rpc,
                              const qvorpane::wire::OpenProviderRequest* request,
                              grpc::ServerWriter<qvorpane::wire::DataPacketPart>* writer) override;

    /// @brief The number of calls being served right now.
    int activeCalls() const { return m_active.load(); }

  private:
    // Counts a call while it is being served.
    class ActiveCall {
      public:
        explicit ActiveCall(std::atomic<int>& counter) : m_counter(counter) { ++m_counter; }
        ~ActiveCall() { --m_counter; }

      private:
        std::atomic<int>& m_counter;
    };

    grpc::Status logIn(const std::string& peer, const qvorpane::wire::LoginRequest* request,
                       qvorpane::wire::LoginReply* reply);

    ServerContext& m_context;
    std::atomic<int> m_active{0};
    SessionCallLimit m_sessionCalls;
    StreamWatchdog m_watchdog;
    FairWorkers m_loginWorkers; ///< last: it runs what is queued before the rest goes
};

/// @brief The metadata key of the session token.
inline constexpr const char* kSessionMetadata = "x-qv-session";

} // namespace qv::server
