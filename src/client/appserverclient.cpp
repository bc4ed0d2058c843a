/*
 * Turns typed calls into requests to the application server and its replies into Qt values,
 * throwing on any status that is not OK. A call fills its request, gives a fresh context a
 * deadline through prepare, gets the stub from stubs() and passes a bad status to fail(). Two
 * pieces of state link one call to the next: the session token, taken from a log-in or an
 * operation's reply and sent by later calls, and the lost flag, set by fail() and acted on by the
 * next stubs(). The two streaming calls read until Read returns false and only then learn from
 * Finish whether the stream ended well.
 */
#include "appserverclient.h"

#include "columnbatchreader.h"
#include "platform/error.h"
#include "qvorpane.grpc.pb.h"
#include "wirecodec.h"

#include <algorithm>
#include <grpcpp/grpcpp.h>
#include <utility>

namespace qv {

namespace wire = qvorpane::wire;

// Defined here so that the generated gRPC types stay out of the header, which only declares the
// name.
struct AppServerClient::Stubs {
    std::unique_ptr<wire::AppServer::Stub> stub;
};

namespace {

// Must equal the server's kSessionMetadata; gRPC metadata keys have to be lower case.
constexpr const char* kSessionHeader = "x-qv-session";
constexpr std::chrono::milliseconds kLogoutDeadline{std::chrono::seconds(5)};

QString statusText(const grpc::Status& status) {
    return QString::fromStdString(status.error_message());
}

// The status picks the text: an unreachable server gets advice with the transport's text as
// detail, a timeout names the call. Any other code shows the server's own message, or the number
// when that is empty: code 13 without text in Hello ends in "en Hello (código 13)".
[[noreturn]] void failCall(const grpc::Status& status, const QString& endpoint,
                           const QString& what) {
    switch (status.error_code()) {
    case grpc::StatusCode::UNAVAILABLE:
        throw Exception(QStringLiteral("No se puede conectar con el servidor de aplicaciones %1. "
                                       "Verifique que esté en servicio e intente de nuevo.")
                            .arg(endpoint),
                        ErrorKind::Transport, statusText(status));
    case grpc::StatusCode::DEADLINE_EXCEEDED:
        throw Exception(QStringLiteral("El servidor de aplicaciones %1 no respondió a tiempo (%2)")
                            .arg(endpoint, what),
                        ErrorKind::Transport);
    default:
        throw Exception(statusText(status).isEmpty()
                            ? QStringLiteral("Error del servidor de aplicaciones en %1 (código %2)")
                                  .arg(what)
                                  .arg(static_cast<int>(status.error_code()))
                            : statusText(status),
                        ErrorKind::Transport);
    }
}

} // namespace

AppServerClient::AppServerClient(ChannelSource source, QString endpoint,
                                 std::chrono::milliseconds deadline)
    : m_source(std::move(source)), m_stubs(std::make_unique<Stubs>()),
      m_endpoint(std::move(endpoint)), m_deadline(deadline) {
    m_stubs->stub = wire::AppServer::NewStub(m_source());
}

// Defaulted here, where Stubs is complete, because the unique_ptr must be able to delete it.
AppServerClient::~AppServerClient() = default;

// Calls ask for the stub here each time and do not keep it, since a lost connection replaces it.
// The flag is cleared only after the new stub exists, so if the source throws, the next call tries
// again.
AppServerClient::Stubs& AppServerClient::stubs() {
    if (m_lost) {
        m_stubs->stub = wire::AppServer::NewStub(m_source());
        m_lost = false;
    }
    return *m_stubs;
}

// The flag is set before failCall throws. Only UNAVAILABLE sets it; after a timeout or a refusal
// the same channel stays in use.
void AppServerClient::fail(const grpc::Status& status, const QString& what) {
    m_lost = status.error_code() == grpc::StatusCode::UNAVAILABLE;
    failCall(status, m_endpoint, what);
}

namespace {

void prepare(grpc::ClientContext& context, std::chrono::milliseconds deadline,
             const std::string& token) {
    // The deadline is a fixed point in time, so for a streaming call it covers the whole stream,
    // including the time spent handling its parts, and not each read.
    context.set_deadline(std::chrono::system_clock::now() + deadline);
    if (!token.empty())
        context.AddMetadata(kSessionHeader, token);
}

} // namespace

void AppServerClient::hello(const ServerIdentityRequest& identity, const QString& clientVersion) {
    wire::HelloRequest request;
    auto* id = request.mutable_identity();
    id->set_server_guid(identity.serverGuid.toStdString());
    id->set_server_name(identity.serverName.toStdString());
    id->set_own_guid(identity.ownGuid.toStdString());
    id->set_own_name(identity.ownName.toStdString());
    id->set_public_key_token(identity.publicKeyToken.toStdString());
    request.set_client_version(clientVersion.toStdString());
    wire::HelloReply reply;
    grpc::ClientContext context;
    prepare(context, m_deadline, m_sessionToken);
    const grpc::Status status = stubs().stub->Hello(&context, request, &reply);
    if (!status.ok())
        fail(status, QStringLiteral("Hello"));
}

LoginResult AppServerClient::login(const QString& user, const QString& password, int company,
                                   const QString& program, const QString& alias) {
    wire::LoginRequest request;
    request.set_user(user.toStdString());
    request.set_password(password.toStdString());
    request.set_company(company);
    request.set_program(program.toStdString());
    request.set_alias(alias.toStdString());
    wire::LoginReply reply;
    grpc::ClientContext context;
    // No token is sent, even if a session is held. The stored token changes only after an OK
    // status, so a failed log-in leaves the earlier one in place.
    prepare(context, m_deadline, {});
    const grpc::Status status = stubs().stub->Login(&context, request, &reply);
    if (!status.ok())
        fail(status, QStringLiteral("Login"));
    m_sessionToken = reply.session_token();
    LoginResult result;
    result.sessionId = reply.session_id();
    result.userCode = QString::fromStdString(reply.user_code());
    result.userName = QString::fromStdString(reply.user_name());
    result.userType = QString::fromStdString(reply.user_type());
    result.company = reply.company();
    for (const auto& c : reply.companies())
        result.companies.append({c.code(), QString::fromStdString(c.name()),
                                 QString::fromStdString(c.tax_id()), c.country()});
    return result;
}

void AppServerClient::logout() {
    if (m_sessionToken.empty())
        return;
    // The token is taken out before the call, so hasSession() is false afterwards even if the call
    // throws.
    const std::string token = std::exchange(m_sessionToken, std::string());
    grpc::ClientContext context;
    // The shorter limit wins: a client deadline of 30 s becomes 5 s here, one of 2 s stays 2 s.
    prepare(context, std::min(m_deadline, kLogoutDeadline), token);
    wire::LogoutReply reply;
    const grpc::Status status = stubs().stub->Logout(&context, {}, &reply);
    if (!status.ok())
        fail(status, QStringLiteral("Logout"));
}

Variant AppServerClient::invoke(const QString& operation, const QList<Variant*>& arguments,
                                const BlobSink& sink) {
    wire::InvokeRequest request;
    request.set_operation(operation.toStdString());
    WireEncoder encoder(1LL << 62); // requests are small: everything inline
    // A null pointer is sent as an empty Variant so that the arguments after it keep their
    // positions.
    for (const Variant* argument : arguments)
        encoder.encode(argument ? *argument : Variant(), *request.add_arguments());

    grpc::ClientContext context;
    prepare(context, m_deadline, m_sessionToken);
    auto reader = stubs().stub->Invoke(&context, request);
    wire::InvokeReplyPart part;
    wire::InvokeReply head;
    bool haveHead = false;
    BlobAssembler blobs(sink);
    while (reader->Read(&part)) {
        if (part.has_head()) {
            // Moved out because the next Read reuses the part; head and blobs are put together
            // only after the stream ends, so their order does not matter here.
            head = std::move(*part.mutable_head());
            haveHead = true;
        } else if (part.has_blob()) {
            blobs.add(part.blob().id(), part.blob().data().data(), part.blob().data().size());
        }
    }
    const grpc::Status status = reader->Finish();
    // Checked before the missing head, so that a failed call reports its own error and not an
    // empty reply. Until this point no argument has been changed.
    if (!status.ok())
        fail(status, operation);
    if (!haveHead)
        throw Exception(
            QStringLiteral("Respuesta vacía del servidor de aplicaciones a %1").arg(operation),
            ErrorKind::Transport);
    // Written back by position up to the shorter list: with three arguments and two in the reply,
    // the third keeps its value. Null pointers are skipped.
    for (int i = 0; i < arguments.size() && i < head.arguments_size(); ++i) {
        if (arguments[i])
            *arguments[i] = DecodeWireValue(head.arguments(i), &blobs);
    }
    // Most operations need no change here: an empty token means the current session stays.
    if (!head.session_token().empty())
        m_sessionToken = head.session_token();
    return DecodeWireValue(head.result(), &blobs);
}

// The sink is fed while the stream arrives, before the final status is known, so a call that
// throws may leave it partly filled.
void AppServerClient::openProvider(const QString& provider, const QString& commandText,
                                   const QList<WireParam>& params, const ProviderSink& sink) {
    wire::OpenProviderRequest request;
    request.set_provider(provider.toStdString());
    request.set_command_text(commandText.toStdString());
    request.set_column_batches(sink.columns != nullptr);
    WireEncoder encoder(1LL << 62);
    for (const WireParam& p : params) {
        auto* param = request.add_params();
        param->set_name(p.name.toStdString());
        param->set_type(static_cast<wire::FieldType>(p.type));
        param->set_direction(static_cast<wire::ParamDirection>(p.direction));
        encoder.encode(p.value, *param->mutable_value());
    }
    grpc::ClientContext context;
    prepare(context, m_deadline, m_sessionToken);
    auto reader = stubs().stub->OpenProvider(&context, request);
    // One message for the whole stream: each part is read into the memory of the last.
    wire::DataPacketPart part;
    while (reader->Read(&part)) {
        if (part.has_fields()) {
            QList<WireField> fields;
            for (const auto& f : part.fields().fields())
                fields.append({QString::fromStdString(f.name()), static_cast<int>(f.type()),
                               f.size(), f.required(), f.read_only()});
            // Replaces whatever the store held with one column per field, so the fields must come
            // before the batches or rows that fill it.
            if (sink.columns)
                *sink.columns = TColumnStore(static_cast<int>(fields.size()));
            if (sink.fields)
                sink.fields(fields);
        } else if (part.has_columns()) {
            if (!sink.columns)
                throw Exception(QStringLiteral("Paquete de datos no válido: columnas sin pedirlas"),
                                ErrorKind::Transport);
            AppendColumnBatch(part.columns(), *sink.columns);
        } else if (part.has_rows()) {
            // Rows are accepted even when columns were asked for, and are then appended to the
            // store one by one. With neither a store nor a row callback they are read and dropped.
            for (const auto& r : part.rows().rows()) {
                QList<Variant> row;
                row.reserve(r.values_size());
                for (const auto& v : r.values())
                    row.append(DecodeWireValue(v));
                if (sink.columns) {
                    // A row must have one value per column: three values for four fields end the
                    // call with an error before the row is stored.
                    if (row.size() != sink.columns->ColumnCount())
                        throw Exception(
                            QStringLiteral("Paquete de datos no válido: una fila trae %1 valores "
                                           "para %2 campos")
                                .arg(row.size())
                                .arg(sink.columns->ColumnCount()),
                            ErrorKind::Transport);
                    sink.columns->AppendRow(TRow(row.begin(), row.end()));
                } else if (sink.row) {
                    sink.row(std::move(row));
                }
            }
        }
    }
    const grpc::Status status = reader->Finish();
    if (!status.ok())
        fail(status, provider);
}

} // namespace qv
