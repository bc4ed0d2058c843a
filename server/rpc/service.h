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
/// cancelled after stalledStreamLimit.
///
/// Every call runs on gRPC's callback API, and waiting holds no thread. A log-in waits for its
/// password check in a queue of its client address, served in turn with the other addresses
/// by a few threads of their own; a flood from some addresses fills their queues, which then
/// refuse at once. Operations and the opening of providers run on a bounded pool of their
/// own, in turn by address; a stream's next part is made on another pool while the previous
/// one is written, at most one ahead, so a stream whose client reads slowly, or not at all,
/// keeps its state (an open statement or file, two parts) and no thread. Thread-safe.
class AppServerService final : public qvorpane::wire::AppServer::CallbackService {
  public:
    explicit AppServerService(ServerContext& context);
    ~AppServerService() override;
    AppServerService(const AppServerService&) = delete;
    AppServerService& operator=(const AppServerService&) = delete;

    grpc::ServerUnaryReactor* Hello(grpc::CallbackServerContext* rpc,
                                    const qvorpane::wire::HelloRequest* request,
                                    qvorpane::wire::HelloReply* reply) override;
    grpc::ServerUnaryReactor* Login(grpc::CallbackServerContext* rpc,
                                    const qvorpane::wire::LoginRequest* request,
                                    qvorpane::wire::LoginReply* reply) override;
    grpc::ServerUnaryReactor* Logout(grpc::CallbackServerContext* rpc,
                                     const qvorpane::wire::LogoutRequest* request,
                                     qvorpane::wire::LogoutReply* reply) override;
    grpc::ServerWriteReactor<qvorpane::wire::InvokeReplyPart>*
    Invoke(grpc::CallbackServerContext* rpc, const qvorpane::wire::InvokeRequest* request) override;
    grpc::ServerWriteReactor<qvorpane::wire::DataPacketPart>*
    OpenProvider(grpc::CallbackServerContext* rpc,
                 const qvorpane::wire::OpenProviderRequest* request) override;

    /// @brief The number of calls being served right now.
    int activeCalls() const { return m_active.load(); }

  private:
    // Counts a call while it is being served.
    class ActiveCall {
      public:
        explicit ActiveCall(std::atomic<int>& counter) : m_counter(counter) { ++m_counter; }
        ~ActiveCall() { --m_counter; }
        ActiveCall(const ActiveCall&) = delete;
        ActiveCall& operator=(const ActiveCall&) = delete;

      private:
        std::atomic<int>& m_counter;
    };

    template <typename Message> class StreamCall;
    class InvokeCall;
    class ProviderCall;

    grpc::Status logIn(const std::string& peer, const qvorpane::wire::LoginRequest* request,
                       qvorpane::wire::LoginReply* reply);

    ServerContext& m_context;
    std::atomic<int> m_active{0};
    SessionCallLimit m_sessionCalls;
    StreamWatchdog m_watchdog;
    // Last: each runs what is queued before the rest goes.
    FairWorkers m_loginWorkers;
    FairWorkers m_callWorkers; ///< operations, the opening of providers, log-outs
    FairWorkers m_partWorkers; ///< the next part of a stream
};

/// @brief The metadata key of the session token.
inline constexpr const char* kSessionMetadata = "x-qv-session";

} // namespace qv::server
