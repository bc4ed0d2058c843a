#include "rpc/service.h"

#include "auth/authentication.h"
#include "auth/login_guard.h"
#include "base/metrics.h"
#include "base/server_error.h"
#include "base/server_log.h"
#include "context/server_context.h"
#include "core/utf8text.h"
#include "operations/operation.h"
#include "providers/provider.h"

#include <algorithm>
#include <grpcpp/grpcpp.h>
#include <thread>

namespace qv::server {
namespace {

#ifndef QV_SERVER_VERSION
#define QV_SERVER_VERSION "0.0.0"
#endif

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

grpc::Status tooLargeBeforeLogIn() {
    return {grpc::StatusCode::INVALID_ARGUMENT,
            "Solicitud demasiado grande para una llamada sin sesión (máximo 8 KB)"};
}

std::string tokenOf(const grpc::ServerContext& rpc) {
    const auto& metadata = rpc.client_metadata();
    const auto it = metadata.find(kSessionMetadata);
    return it == metadata.end() ? std::string() : std::string(it->second.data(), it->second.size());
}

std::function<bool()> cancellationOf(grpc::ServerContext* rpc) {
    return
        [rpc] { return rpc->IsCancelled() || std::chrono::system_clock::now() > rpc->deadline(); };
}

// The caller's session: required, or only when a token is present and valid.
std::shared_ptr<const Session> sessionOf(ServerContext& context, const grpc::ServerContext& rpc,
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
                     const grpc::ServerContext& rpc) {
    return what + (session ? " session=" + std::to_string(session->id) : std::string()) +
           " peer=" + rpc.peer();
}

grpc::Status streamBlob(uint32_t id, BlobSource& source, StreamWatchdog::Watch& watch,
                        grpc::ServerWriter<wire::InvokeReplyPart>* writer) {
    wire::InvokeReplyPart part;
    part.mutable_blob()->set_id(id);
    std::string* data = part.mutable_blob()->mutable_data();
    uint64_t sent = 0;
    while (sent < source.size()) {
        const auto wanted =
            static_cast<size_t>(std::min<uint64_t>(kBlobChunk, source.size() - sent));
        data->resize(wanted);
        const size_t got = source.read(data->data(), wanted);
        if (got == 0)
            return {grpc::StatusCode::DATA_LOSS, "El archivo cambió mientras se enviaba"};
        data->resize(got);
        if (!watch.write(*writer, part))
            return {grpc::StatusCode::CANCELLED, "El cliente dejó de recibir el archivo"};
        sent += got;
    }
    return grpc::Status::OK;
}

} // namespace

AppServerService::AppServerService(ServerContext& context)
    : m_context(context), m_sessionCalls({.perSession = context.options().callsPerSession,
                                          .perUser = context.options().callsPerUser}),
      m_watchdog(context.options().stalledStreamLimit, context.log()),
      m_loginWorkers({loginThreadsOf(context.options().loginLimits),
                      loginQueueOf(context.options().loginLimits), 4096},
                     [&logins = context.logins()](const std::string& address) {
                         return logins.restedAddress(address);
                     }) {}

grpc::Status AppServerService::Hello(grpc::ServerContext*, const wire::HelloRequest* request,
                                     wire::HelloReply* reply) {
    const ActiveCall active(m_active);
    if (request->ByteSizeLong() > kPreLoginBytes)
        return tooLargeBeforeLogIn();
    return guarded(m_context, "Hello", [&] {
        const auto name = MatchIdentity(m_context.options().identity, request->identity());
        if (!name)
            return grpc::Status(grpc::StatusCode::FAILED_PRECONDITION,
                                IdentityRefusal(request->identity()));
        reply->set_server_version(QV_SERVER_VERSION);
        reply->set_server_name(*name);
        return grpc::Status::OK;
    });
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
        reactor->Finish(grpc::Status(grpc::StatusCode::RESOURCE_EXHAUSTED,
                                     "Servidor ocupado, intente de nuevo"));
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

grpc::Status AppServerService::Logout(grpc::ServerContext* rpc, const wire::LogoutRequest*,
                                      wire::LogoutReply*) {
    const ActiveCall active(m_active);
    return guarded(m_context, "Logout", [&] {
        const auto session = m_context.sessions().end(m_context.pool(), tokenOf(*rpc));
        m_context.log().write("Logout user=" + session->userCode +
                              " session=" + std::to_string(session->id) + " peer=" + rpc->peer());
        return grpc::Status::OK;
    });
}

grpc::Status AppServerService::Invoke(grpc::ServerContext* rpc, const wire::InvokeRequest* request,
                                      grpc::ServerWriter<wire::InvokeReplyPart>* writer) {
    const ActiveCall active(m_active);
    if (request->ByteSizeLong() > kPreLoginBytes) {
        const OperationEntry* operation = FindOperation(request->operation());
        if (!operation || !operation->needsSession || tokenOf(*rpc).empty())
            return tooLargeBeforeLogIn(); // refused before anything of it is logged
    }
    const std::string operationName = FindOperation(request->operation())
                                          ? "Invoke " + request->operation()
                                          : std::string("Invoke (unknown)");
    return guarded(m_context, "Invoke " + LogText(request->operation()), operationName, [&] {
        const OperationEntry* operation = FindOperation(request->operation());
        if (!operation)
            return grpc::Status(grpc::StatusCode::UNIMPLEMENTED,
                                "Operación desconocida: " + request->operation());
        CallContext call{m_context, sessionOf(m_context, *rpc, operation->needsSession),
                         rpc->peer(), cancellationOf(rpc)};
        const auto slot = call.session
                              ? m_sessionCalls.enter(call.session->id, call.session->userCode)
                              : SessionCallLimit::Slot();
        StreamWatchdog::Watch watch(
            m_watchdog, *rpc, callName("Invoke " + request->operation(), call.session.get(), *rpc));
        Invocation invocation;
        invocation.arguments.assign(request->arguments().begin(), request->arguments().end());
        operation->run(call, invocation);

        wire::InvokeReplyPart head;
        auto* reply = head.mutable_head();
        *reply->mutable_result() = std::move(invocation.result);
        for (auto& argument : invocation.arguments)
            *reply->add_arguments() = std::move(argument);
        reply->set_session_token(invocation.sessionToken);
        if (!watch.write(*writer, head))
            return grpc::Status(grpc::StatusCode::CANCELLED, "El cliente cerró la llamada");
        for (auto& [id, source] : invocation.blobs) {
            grpc::Status status = streamBlob(id, *source, watch, writer);
            if (!status.ok())
                return status;
        }
        return grpc::Status::OK;
    });
}

grpc::Status AppServerService::OpenProvider(grpc::ServerContext* rpc,
                                            const wire::OpenProviderRequest* request,
                                            grpc::ServerWriter<wire::DataPacketPart>* writer) {
    const ActiveCall active(m_active);
    const std::string providerName = FindProvider(request->provider())
                                         ? "OpenProvider " + request->provider()
                                         : std::string("OpenProvider (unknown)");
    return guarded(m_context, "OpenProvider " + LogText(request->provider()), providerName, [&] {
        const ProviderFunction provider = FindProvider(request->provider());
        if (!provider)
            return grpc::Status(grpc::StatusCode::NOT_FOUND,
                                "Proveedor desconocido: " + request->provider());
        CallContext call{m_context, sessionOf(m_context, *rpc, true), rpc->peer(),
                         cancellationOf(rpc)};
        const auto slot = m_sessionCalls.enter(call.session->id, call.session->userCode);
        StreamWatchdog::Watch watch(
            m_watchdog, *rpc,
            callName("OpenProvider " + request->provider(), call.session.get(), *rpc));
        PacketWriter::Sink sink = [&watch, writer](const wire::DataPacketPart& part) {
            return watch.write(*writer, part);
        };
        PacketWriter out = request->column_batches() ? PacketWriter::Columnar(std::move(sink))
                                                     : PacketWriter(std::move(sink));
        provider(call, *request, out);
        return grpc::Status::OK;
    });
}

} // namespace qv::server
