#include "rpc/service.h"

#include "auth/authentication.h"
#include "auth/login_guard.h"
#include "base/metrics.h"
#include "base/server_error.h"
#include "base/server_log.h"
#include "context/server_context.h"
#include "core/utf8text.h"
#include "operations/operation.h"
#include "providers/packet_source.h"
#include "providers/provider.h"

#include <algorithm>
#include <grpcpp/grpcpp.h>
#include <limits>
#include <mutex>
#include <optional>
#include <thread>

namespace qv::server {
namespace {

#ifndef QV_SERVER_VERSION
#define QV_SERVER_VERSION "0.0.0"
#endif

// 1,048,576 bytes, well under the server's message limit of 64 MiB. The watchdog times single
// writes, so a slow reader has to take one chunk within the limit, not a whole file.
constexpr size_t kBlobChunk = 1 << 20;

grpc::StatusCode statusCodeOf(ErrorCode code) {
    switch (code) {
    case ErrorCode::InvalidArgument:
        return grpc::StatusCode::INVALID_ARGUMENT;
    case ErrorCode::NotFound:
        return grpc::StatusCode::NOT_FOUND;
    case ErrorCode::PermissionDenied:
        return grpc::StatusCode::PERMISSION_DENIED;
    case ErrorCode::Unauthenticated:
        return grpc::StatusCode::UNAUTHENTICATED;
    case ErrorCode::FailedPrecondition:
        return grpc::StatusCode::FAILED_PRECONDITION;
    case ErrorCode::Unimplemented:
        return grpc::StatusCode::UNIMPLEMENTED;
    case ErrorCode::Internal:
        return grpc::StatusCode::INTERNAL;
    case ErrorCode::DataLoss:
        return grpc::StatusCode::DATA_LOSS;
    case ErrorCode::Cancelled:
        return grpc::StatusCode::CANCELLED;
    case ErrorCode::ResourceExhausted:
        return grpc::StatusCode::RESOURCE_EXHAUSTED;
    }
    return grpc::StatusCode::UNKNOWN;
}

const char* statusName(grpc::StatusCode code) {
    static const char* const kNames[] = {"OK",
                                         "CANCELLED",
                                         "UNKNOWN",
                                         "INVALID_ARGUMENT",
                                         "DEADLINE_EXCEEDED",
                                         "NOT_FOUND",
                                         "ALREADY_EXISTS",
                                         "PERMISSION_DENIED",
                                         "RESOURCE_EXHAUSTED",
                                         "FAILED_PRECONDITION",
                                         "ABORTED",
                                         "OUT_OF_RANGE",
                                         "UNIMPLEMENTED",
                                         "INTERNAL",
                                         "UNAVAILABLE",
                                         "DATA_LOSS",
                                         "UNAUTHENTICATED"};
    const auto index = static_cast<size_t>(code);
    return index < std::size(kNames) ? kNames[index] : "UNKNOWN";
}

template <typename Body>
grpc::Status answered(ServerContext& context, std::string_view what, Body&& body);

// Runs a call body and turns what it throws into the status the client receives; the call
// counts in the metrics under `operation` (a name the server knows, never a client's text).
template <typename Body>
grpc::Status guarded(ServerContext& context, std::string_view what, std::string_view operation,
                     Body&& body) {
    const auto start = std::chrono::steady_clock::now();
    grpc::Status status = answered(context, what, std::forward<Body>(body));
    metrics::CountCall(
        operation, statusName(status.error_code()),
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    return status;
}

template <typename Body>
grpc::Status guarded(ServerContext& context, std::string_view what, Body&& body) {
    return guarded(context, what, what, std::forward<Body>(body));
}

template <typename Body>
grpc::Status answered(ServerContext& context, std::string_view what, Body&& body) {
    try {
        return body();
    } catch (const ServerError& error) {
        if (error.code() == ErrorCode::PermissionDenied || error.code() == ErrorCode::Internal)
            context.log().warning(std::string(what) + ": " + LogText(error.message()));
        return {statusCodeOf(error.code()), error.message()};
    } catch (const std::exception& error) {
        context.log().write(std::string(what) + " falló: " + LogText(error.what()),
                            LogLevel::Error);
        return {grpc::StatusCode::INTERNAL,
                std::string("Error interno del servidor: ") + error.what()};
    }
}

// A password check (argon2id) is bound by the memory it sweeps, not by the processor: more
// than a few at once only make each slower, and a person's log-in waits for a whole one.
size_t loginThreadsOf(const LoginLimits& limits) {
    if (limits.concurrentChecks > 0)
        return limits.concurrentChecks;
    return std::clamp<size_t>(std::thread::hardware_concurrency() / 2, 2, 4);
}

// An address may have as many attempts waiting as its share of attempts lets it start at
// once; without a share, a generous bound.
size_t loginQueueOf(const LoginLimits& limits) {
    return limits.attemptBurstPerAddress > 0
               ? std::max<size_t>(1, static_cast<size_t>(limits.attemptBurstPerAddress))
               : 256;
}

// What a caller may send before it has a session: enough for any real log-in, far too little
// to fill the log or the memory of the server.
constexpr size_t kPreLoginBytes = size_t{8} * 1024;

// The text repeats the 8 * 1024 bytes of kPreLoginBytes, so the two must be changed together.
grpc::Status tooLargeBeforeLogIn() {
    return {grpc::StatusCode::INVALID_ARGUMENT,
            "Solicitud demasiado grande para una llamada sin sesión (máximo 8 KB)"};
}

std::string tokenOf(const grpc::ServerContextBase& rpc) {
    const auto& metadata = rpc.client_metadata();
    const auto it = metadata.find(kSessionMetadata);
    return it == metadata.end() ? std::string() : std::string(it->second.data(), it->second.size());
}

std::function<bool()> cancellationOf(grpc::ServerContextBase* rpc) {
    return
        [rpc] { return rpc->IsCancelled() || std::chrono::system_clock::now() > rpc->deadline(); };
}

// The caller's session: required, or only when a token is present and valid.
std::shared_ptr<const Session> sessionOf(ServerContext& context, const grpc::ServerContextBase& rpc,
                                         bool required) {
    const std::string token = tokenOf(rpc);
    if (token.empty() && !required)
        return nullptr;
    if (required)
        return context.sessions().find(context.pool(), token);
    try {
        return context.sessions().find(context.pool(), token);
    } catch (const ServerError&) {
        return nullptr;
    }
}

// The log's name of a call: what it is, its session and its peer.
std::string callName(const std::string& what, const Session* session,
                     const grpc::ServerContextBase& rpc) {
    return what + (session ? " session=" + std::to_string(session->id) : std::string()) +
           " peer=" + rpc.peer();
}

grpc::Status busy() {
    return {grpc::StatusCode::RESOURCE_EXHAUSTED, "Servidor ocupado, intente de nuevo"};
}

// The queue of a call's turn: its user's, once known, so that users go in turn however many
// calls each has; before that, its client address's.
std::string turnOf(const Session* session, const std::string& peer) {
    return session ? "user " + session->userCode : "address " + AddressOfPeer(peer);
}

// Operations may run long (a whole generation) and wait for a pooled connection: enough
// threads that some long ones leave room for the rest. Each waits its turn by address, at
// most this many of one address at once.
constexpr size_t kCallThreads = 64;
constexpr size_t kCallsWaitingPerAddress = 256;
constexpr size_t kCallsWaiting = 4096;

// A stream has at most one making of a part queued or running at a time.
constexpr size_t kNoBound = std::numeric_limits<size_t>::max();

// Making a part is short: a step of a statement, a read of a file.
size_t partThreads() {
    return std::clamp<size_t>(std::thread::hardware_concurrency(), 4, 16);
}

} // namespace

// A call that answers a stream of messages. It opens on the call workers (its checks, its
// operation or statement), then makes its messages on the part workers, one ahead: the next is
// made while the one before is being written, and waits, made, until that write is done. So a
// stream holds at most two messages, and between pieces of work no thread. It ends (Finish)
// exactly once, when neither a write nor a making is under way, giving back what it holds first.
template <typename Message>
class AppServerService::StreamCall : public grpc::ServerWriteReactor<Message> {
  public:
    StreamCall(AppServerService& service, grpc::CallbackServerContext* rpc, std::string what,
               std::string operation)
        : m_service(service), m_rpc(rpc), m_what(std::move(what)),
          m_operation(std::move(operation)), m_start(std::chrono::steady_clock::now()) {
        ++m_service.m_active;
    }

    void OnWriteDone(bool ok) override {
        if (m_watch)
            m_watch->written();
        std::unique_lock lock(m_mutex);
        m_writing = false;
        if (!ok)
            m_end = grpc::Status(grpc::StatusCode::CANCELLED, m_goneOfWrite);
        settle(lock);
    }

    void OnDone() override {
        std::atomic<int>& active = m_service.m_active;
        delete this;
        --active;
    }

  protected:
    ~StreamCall() override = default;

    // Queues the opening, or opens here when it waits for nothing; a call refused before that
    // ends at once.
    void start(std::optional<grpc::Status> refused, bool waitsForNothing = false) {
        if (refused) {
            this->Finish(*refused); // counted nowhere, like a call refused unread
            return;
        }
        m_turn = turnOf(nullptr, m_rpc->peer());
        if (waitsForNothing)
            opening();
        else if (!m_service.m_callWorkers.submit(m_turn, [this] { opening(); }))
            finish(busy());
    }

    /// Checks the call and prepares what it sends; sets the session, turn and watch.
    virtual grpc::Status open() = 0;
    enum class Next { Made, Last, Ended };
    /// Puts the next message to write into `message` (one written before, or empty): Made, or
    /// Last when nothing follows it (it goes with the call's end); Ended at the end.
    virtual Next next(Message& message) = 0;
    /// Gives back what the call holds (connection, statement, file).
    virtual void release() = 0;

    // For open(): the call's context, counted in its session's calls and watched.
    CallContext& enter(std::shared_ptr<const Session> session) {
        m_call = std::make_unique<CallContext>(CallContext{m_service.m_context, std::move(session),
                                                           m_rpc->peer(), cancellationOf(m_rpc)});
        if (m_call->session)
            m_slot = m_service.m_sessionCalls.enter(m_call->session->id, m_call->session->userCode);
        m_turn = turnOf(m_call->session.get(), m_rpc->peer());
        m_watch.emplace(m_service.m_watchdog, *m_rpc,
                        callName(m_what, m_call->session.get(), *m_rpc));
        return *m_call;
    }

    ServerContext& server() { return m_service.m_context; }
    grpc::CallbackServerContext& rpc() { return *m_rpc; }
    std::string m_goneText = "El cliente cerró la llamada"; ///< the answer when a write fails

  private:
    void opening() {
        if (m_rpc->IsCancelled()) {
            finish({grpc::StatusCode::CANCELLED, m_goneText});
            return;
        }
        const grpc::Status opened = answered(m_service.m_context, m_what, [&] { return open(); });
        if (!opened.ok()) {
            finish(opened);
            return;
        }
        m_making = true;
        make();
    }

    // Makes the message ahead; then writes it, or leaves it for the write before to finish.
    void make() {
        std::optional<grpc::Status> end;
        if (m_rpc->IsCancelled()) {
            end = grpc::Status(grpc::StatusCode::CANCELLED, m_goneText);
        } else {
            Next step = Next::Ended;
            const grpc::Status status = answered(m_service.m_context, m_what, [&] {
                step = next(m_ahead);
                return grpc::Status::OK;
            });
            if (!status.ok() || step == Next::Ended)
                end = status;
            else if (step == Next::Last)
                m_lastMade = true;
        }
        std::unique_lock lock(m_mutex);
        m_making = false;
        if (!end)
            m_made = true;
        else if (!m_end) // a failed write is the call's end, whatever came after it
            m_end = std::move(end);
        settle(lock);
    }

    // Takes the next step that the state allows: ends the call once nothing is under way and
    // its end is known, or writes the message made ahead once no write is under way.
    void settle(std::unique_lock<std::mutex>& lock) {
        if (m_writing || m_making)
            return;
        if (m_end) {
            const grpc::Status status = *m_end;
            lock.unlock();
            finish(status);
            return;
        }
        if (!m_made)
            return;
        m_written.Swap(&m_ahead); // the written one's buffers are reused for the one after
        m_made = false;
        if (m_lastMade) {
            // The last message goes with the call's end: one write, no making after it.
            lock.unlock();
            finish(grpc::Status::OK, &m_written);
            return;
        }
        m_goneOfWrite = m_goneText; // as it stood when this message was made
        m_writing = true;
        m_making = true;
        lock.unlock();
        if (m_watch)
            m_watch->writing();
        if (!m_service.m_partWorkers.submit(m_turn, [this] { make(); })) {
            const std::lock_guard stopping(m_mutex); // only while the server stops
            m_making = false;
            m_end = busy();
        }
        this->StartWrite(&m_written); // nothing of this call may be touched after it
    }

    // Ends the call, writing `last` with its end when given (the watch then stays on that
    // write until the call is done).
    void finish(const grpc::Status& status, const Message* last = nullptr) {
        release();
        if (last == nullptr)
            m_watch.reset();
        m_slot = SessionCallLimit::Slot();
        m_call.reset();
        metrics::CountCall(
            m_operation, statusName(status.error_code()),
            std::chrono::duration<double>(std::chrono::steady_clock::now() - m_start).count());
        if (last == nullptr) {
            this->Finish(status);
            return;
        }
        if (m_watch)
            m_watch->writing();
        this->StartWriteAndFinish(last, grpc::WriteOptions(), status);
    }

    AppServerService& m_service;
    grpc::CallbackServerContext* m_rpc;
    std::string m_what;      ///< for the log: may carry the client's name of the operation
    std::string m_operation; ///< for the metrics: only names the server knows
    std::chrono::steady_clock::time_point m_start;
    std::string m_turn;
    std::unique_ptr<CallContext> m_call;
    SessionCallLimit::Slot m_slot;
    std::optional<StreamWatchdog::Watch> m_watch;

    std::mutex m_mutex;      ///< guards the state below
    bool m_writing = false;  ///< m_written is being written
    bool m_making = false;   ///< m_ahead is being made
    bool m_made = false;     ///< m_ahead is made and waits for the write before it
    bool m_lastMade = false; ///< m_ahead is the call's last message
    std::optional<grpc::Status> m_end;
    std::string m_goneOfWrite; ///< the answer should the write under way fail
    Message m_written;
    Message m_ahead;
};

// Invoke: the operation runs, then its reply head goes, then the bytes of each blob in chunks
// read one at a time.
class AppServerService::InvokeCall final : public StreamCall<wire::InvokeReplyPart> {
  public:
    InvokeCall(AppServerService& service, grpc::CallbackServerContext* rpc,
               const wire::InvokeRequest* request)
        : StreamCall(service, rpc, "Invoke " + LogText(request->operation()),
                     FindOperation(request->operation()) ? "Invoke " + request->operation()
                                                         : std::string("Invoke (unknown)")),
          m_request(request) {
        const std::optional<grpc::Status> refused = refusedUnread();
        // A call that waits for nothing, of a session this server knows at once, runs here.
        const OperationEntry* operation = FindOperation(request->operation());
        if (!refused && operation && operation->waitsForNothing && operation->needsSession)
            m_session = server().sessions().findCached(tokenOf(*rpc));
        start(refused, m_session != nullptr);
    }

  private:
    std::optional<grpc::Status> refusedUnread() {
        if (m_request->ByteSizeLong() <= kPreLoginBytes)
            return std::nullopt;
        const OperationEntry* operation = FindOperation(m_request->operation());
        if (!operation || !operation->needsSession || tokenOf(rpc()).empty())
            return tooLargeBeforeLogIn(); // refused before anything of it is logged
        return std::nullopt;
    }

    grpc::Status open() override {
        const OperationEntry* operation = FindOperation(m_request->operation());
        if (!operation)
            return {grpc::StatusCode::UNIMPLEMENTED,
                    "Operación desconocida: " + m_request->operation()};
        CallContext& call =
            enter(m_session ? m_session : sessionOf(server(), rpc(), operation->needsSession));
        Invocation invocation;
        invocation.arguments.assign(m_request->arguments().begin(), m_request->arguments().end());
        operation->run(call, invocation);

        auto* reply = m_head.mutable_head();
        *reply->mutable_result() = std::move(invocation.result);
        for (auto& argument : invocation.arguments)
            *reply->add_arguments() = std::move(argument);
        reply->set_session_token(invocation.sessionToken);
        m_blobs = std::move(invocation.blobs);
        return grpc::Status::OK;
    }

    Next next(wire::InvokeReplyPart& message) override {
        if (!m_headGiven) {
            m_headGiven = true;
            message.Swap(&m_head);
            return moreToSend() ? Next::Made : Next::Last;
        }
        m_goneText = "El cliente dejó de recibir el archivo";
        for (; m_blob < m_blobs.size(); ++m_blob, m_sent = 0) {
            auto& [id, source] = m_blobs[m_blob];
            if (m_sent >= source->size()) {
                source.reset(); // its file closes as soon as it is sent
                continue;
            }
            message.mutable_blob()->set_id(id);
            std::string* data = message.mutable_blob()->mutable_data();
            const auto wanted =
                static_cast<size_t>(std::min<uint64_t>(kBlobChunk, source->size() - m_sent));
            data->resize(wanted);
            const size_t got = source->read(data->data(), wanted);
            if (got == 0)
                throw ServerError(ErrorCode::DataLoss, "El archivo cambió mientras se enviaba");
            data->resize(got);
            m_sent += got;
            return moreToSend() ? Next::Made : Next::Last;
        }
        return Next::Ended;
    }

    // Whether bytes of a blob remain after what was given.
    bool moreToSend() const {
        for (size_t blob = m_blob; blob < m_blobs.size(); ++blob) {
            const auto& source = m_blobs[blob].second;
            if (source && (blob > m_blob ? 0 : m_sent) < source->size())
                return true;
        }
        return false;
    }

    void release() override {
        m_blobs.clear();
        m_head.Clear();
    }

    const wire::InvokeRequest* m_request; ///< lives until the call ends
    wire::InvokeReplyPart m_head;
    bool m_headGiven = false;
    std::vector<std::pair<uint32_t, std::unique_ptr<BlobSource>>> m_blobs;
    std::shared_ptr<const Session> m_session; ///< found without the database, for a call run here
    size_t m_blob = 0;
    uint64_t m_sent = 0; ///< bytes of the current blob
};

// OpenProvider: the provider opens its statement, whose result then goes a part at a time.
class AppServerService::ProviderCall final : public StreamCall<wire::DataPacketPart> {
  public:
    ProviderCall(AppServerService& service, grpc::CallbackServerContext* rpc,
                 const wire::OpenProviderRequest* request)
        : StreamCall(service, rpc, "OpenProvider " + LogText(request->provider()),
                     FindProvider(request->provider()) ? "OpenProvider " + request->provider()
                                                       : std::string("OpenProvider (unknown)")),
          m_request(request) {
        m_goneText = "El cliente dejó de recibir los datos";
        start(std::nullopt);
    }

  private:
    grpc::Status open() override {
        const ProviderFunction provider = FindProvider(m_request->provider());
        if (!provider)
            return {grpc::StatusCode::NOT_FOUND, "Proveedor desconocido: " + m_request->provider()};
        CallContext& call = enter(sessionOf(server(), rpc(), true));
        m_source =
            std::make_unique<PacketSource>(provider(call, *m_request), m_request->column_batches());
        return grpc::Status::OK;
    }

    Next next(wire::DataPacketPart& message) override {
        return m_source->next(message) ? Next::Made : Next::Ended;
    }

    void release() override { m_source.reset(); }

    const wire::OpenProviderRequest* m_request; ///< lives until the call ends
    std::unique_ptr<PacketSource> m_source;
};

AppServerService::AppServerService(ServerContext& context)
    : m_context(context), m_sessionCalls({.perSession = context.options().callsPerSession,
                                          .perUser = context.options().callsPerUser}),
      m_watchdog(context.options().stalledStreamLimit, context.log()),
      m_loginWorkers({loginThreadsOf(context.options().loginLimits),
                      loginQueueOf(context.options().loginLimits), 4096},
                     [&logins = context.logins()](const std::string& address) {
                         return logins.restedAddress(address);
                     }),
      m_callWorkers({kCallThreads, kCallsWaitingPerAddress, kCallsWaiting}),
      m_partWorkers({partThreads(), kNoBound, kNoBound}) {}

AppServerService::~AppServerService() = default;

grpc::ServerUnaryReactor* AppServerService::Hello(grpc::CallbackServerContext* rpc,
                                                  const wire::HelloRequest* request,
                                                  wire::HelloReply* reply) {
    const ActiveCall active(m_active);
    grpc::ServerUnaryReactor* reactor = rpc->DefaultReactor();
    if (request->ByteSizeLong() > kPreLoginBytes) {
        reactor->Finish(tooLargeBeforeLogIn());
        return reactor;
    }
    // Nothing here waits: it is answered on the thread that received it.
    reactor->Finish(guarded(m_context, "Hello", [&] {
        const auto name = MatchIdentity(m_context.options().identity, request->identity());
        if (!name)
            return grpc::Status(grpc::StatusCode::FAILED_PRECONDITION,
                                IdentityRefusal(request->identity()));
        reply->set_server_version(QV_SERVER_VERSION);
        reply->set_server_name(*name);
        return grpc::Status::OK;
    }));
    return reactor;
}

grpc::ServerUnaryReactor* AppServerService::Login(grpc::CallbackServerContext* rpc,
                                                  const wire::LoginRequest* request,
                                                  wire::LoginReply* reply) {
    grpc::ServerUnaryReactor* reactor = rpc->DefaultReactor();
    if (request->ByteSizeLong() > kPreLoginBytes) {
        reactor->Finish(tooLargeBeforeLogIn());
        return reactor;
    }
    // The request, the reply and the context live until Finish.
    const std::string peer = rpc->peer();
    const bool queued =
        m_loginWorkers.submit(AddressOfPeer(peer), [this, rpc, request, reply, reactor, peer] {
            if (rpc->IsCancelled()) {
                reactor->Finish(grpc::Status::CANCELLED);
                return;
            }
            const ActiveCall active(m_active);
            reactor->Finish(logIn(peer, request, reply));
        });
    if (!queued) {
        metrics::CountLoginRefused();
        m_context.log().warning("Login rechazado sin comprobar (demasiados en espera) peer=" +
                                peer);
        reactor->Finish(busy());
    }
    return reactor;
}
grpc::Status AppServerService::logIn(const std::string& peer, const wire::LoginRequest* request,
                                     wire::LoginReply* reply) {
    return guarded(m_context, "Login", [&] {
        const auto user = Authenticate(m_context.pool(), m_context.logins(),
                                       {request->user(), request->password(), peer},
                                       m_context.options().passwordCost);
        if (!user) {
            metrics::CountLoginRefused();
            m_context.log().warning("Login rechazado user='" + LogText(request->user()) +
                                    "' peer=" + peer);
            return grpc::Status(grpc::StatusCode::UNAUTHENTICATED, kWrongCredentials);
        }
        const auto company = ChooseCompany(*user, request->company());
        if (!company)
            return grpc::Status(grpc::StatusCode::PERMISSION_DENIED,
                                CompanyRefusal(*user, request->company()));
        auto db = m_context.pool().acquire(ConnectionPool::Priority::Reserved);
        const auto opened = m_context.sessions().open(*db, *user, *company, request->program(),
                                                      SessionKind::Framework, peer);
        m_context.log().write("Login user=" + user->code + " company=" + std::to_string(*company) +
                              " session=" + std::to_string(opened.session->id) + " peer=" + peer);
        reply->set_session_token(opened.token);
        reply->set_session_id(opened.session->id);
        // Names as stored may hold bytes that are no UTF-8, which no reply could carry.
        reply->set_user_code(ValidUtf8(user->code));
        reply->set_user_name(ValidUtf8(user->name));
        reply->set_user_type(ValidUtf8(user->type));
        reply->set_company(*company);
        for (const CompanyRecord& c : FindCompanies(*db, user->companies)) {
            auto* company_ = reply->add_companies();
            company_->set_code(c.code);
            company_->set_name(ValidUtf8(c.name));
            company_->set_tax_id(ValidUtf8(c.taxId));
            company_->set_country(c.country);
        }
        return grpc::Status::OK;
    });
}

grpc::ServerUnaryReactor* AppServerService::Logout(grpc::CallbackServerContext* rpc,
                                                   const wire::LogoutRequest*, wire::LogoutReply*) {
    grpc::ServerUnaryReactor* reactor = rpc->DefaultReactor();
    const bool queued = m_callWorkers.submit(turnOf(nullptr, rpc->peer()), [this, rpc, reactor] {
        const ActiveCall active(m_active);
        reactor->Finish(guarded(m_context, "Logout", [&] {
            const auto session = m_context.sessions().end(m_context.pool(), tokenOf(*rpc));
            m_context.log().write("Logout user=" + session->userCode + " session=" +
                                  std::to_string(session->id) + " peer=" + rpc->peer());
            return grpc::Status::OK;
        }));
    });
    if (!queued)
        reactor->Finish(busy());
    return reactor;
}

grpc::ServerWriteReactor<wire::InvokeReplyPart>*
AppServerService::Invoke(grpc::CallbackServerContext* rpc, const wire::InvokeRequest* request) {
    return new InvokeCall(*this, rpc, request);
}

grpc::ServerWriteReactor<wire::DataPacketPart>*
AppServerService::OpenProvider(grpc::CallbackServerContext* rpc,
                               const wire::OpenProviderRequest* request) {
    return new ProviderCall(*this, rpc, request);
}

} // namespace qv::server
