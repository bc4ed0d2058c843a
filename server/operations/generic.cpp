#include "base/server_log.h"
#include "base/text.h"
#include "context/run_outputs.h"
#include "context/server_context.h"
#include "context/stored_outputs.h"
#include "operations/operation.h"
#include "operations/operations.h"

namespace qv::server {
namespace {

// Files up to this size travel inline; larger ones follow the reply head as chunks.
constexpr uint64_t kInlineLimit = 1 << 20;

bool isGetFile(const std::string& command) {
    return EqualsIgnoringCase(command, "GetFile");
}

bool isDeleteFile(const std::string& command) {
    return EqualsIgnoringCase(command, "DeleteFile");
}

void fail(Invocation& invocation, std::string text) {
    invocation.result = Int32Value(1);
    invocation.argument(1) = ArrayValue({TextValue(std::move(text))});
}

// Only the files of the caller's own runs (an administrator: of the caller's companies) are
// served, and only within their retention: the names are easy to guess. Why not, for the
// log; empty when it may.
std::string fetchRefusal(CallContext& call, const Session& session,
                         const std::filesystem::path& path) {
    auto db = call.database();
    const auto owner = FindOutput(*db, path.string());
    if (!owner || !MayReachOutput(session, *owner))
        return "no es un archivo de las corridas del usuario";
    if (call.server.outputExpired(*owner))
        return "pasó su plazo de conservación (escrito el " + owner->created + ")";
    return {};
}

// The path an output is recorded under, from the path a client asks for: as the server that
// wrote it reported it, or relative to this server's folder.
std::string storedKey(CallContext& call, const std::string& requested) {
    std::filesystem::path asked(requested);
    if (asked.is_relative())
        asked = call.server.output().root() / asked;
    return asked.lexically_normal().string();
}

// On a database servers share, the output another server wrote: its owner, when its bytes
// are stored.
std::optional<OutputOwner> storedOutput(CallContext& call, const std::string& requested) {
    if (!call.server.storesOutputs() || requested.empty())
        return std::nullopt;
    auto db = call.database();
    auto owner = FindOutput(*db, storedKey(call, requested));
    if (!owner || !owner->stored)
        return std::nullopt;
    return owner;
}

// Only the client of the run removes its files: the caller's company, session and user. An
// administrator may fetch other runs' files, never take them away from their own client.
bool mayRemove(const Session& session, const OutputOwner& owner) {
    return session.mayUseCompany(owner.company) && owner.session == session.id &&
           EqualsIgnoringCase(Trimmed(session.userCode), owner.user);
}

// Removes a file that the caller's run wrote: the server's own copy, once the client has
// fetched it. Answers 0 and an empty array when it was removed.
void deleteFile(CallContext& call, Invocation& invocation, const Session& session,
                const std::string& path) {
    // A stored output goes from the database, with this server's copy where it has one;
    // anything else is answered as a file of this server's folder.
    if (const auto stored = storedOutput(call, path); stored && mayRemove(session, *stored)) {
        const std::string key = storedKey(call, path);
        std::error_code ec;
        if (IsUnder(key, call.server.output().root()))
            std::filesystem::remove(key, ec);
        auto db = call.database();
        ForgetOutput(*db, key);
        invocation.result = Int32Value(0);
        invocation.argument(1) = ArrayValue({});
        return;
    }
    auto opened = call.server.output().open(path);
    const auto refuse = [&](const std::string& answer, const std::string& reason) {
        call.server.log().warning("DeleteFile rechazado '" + LogText(path) + "' user=" +
                                  session.userCode + " peer=" + call.peer + ": " + LogText(reason));
        fail(invocation, answer);
    };
    if (!opened.file)
        return refuse(opened.error, opened.reason);
    opened.file.reset();
    auto db = call.database();
    const auto owner = FindOutput(*db, opened.path.string());
    if (!owner || !mayRemove(session, *owner))
        return refuse(UnreachableFileText(path), owner ? "un archivo de otra corrida"
                                                       : "un archivo que ninguna corrida escribió");
    std::error_code ec;
    if (!std::filesystem::remove(opened.path, ec) && ec)
        return fail(invocation, "No se pudo borrar el archivo " + path + ": " + ec.message());
    ForgetOutput(*db, opened.path.string());
    invocation.result = Int32Value(0);
    invocation.argument(1) = ArrayValue({});
}

// The reply of a fetch: small files inline, larger ones as chunks after the head.
void answerFile(Invocation& invocation, std::unique_ptr<BlobSource> source) {
    const uint64_t size = source->size();
    wire::Value content;
    if (size <= kInlineLimit) {
        content = BytesValue(source->readAll());
    } else {
        content.mutable_blob()->set_size(size);
        content.mutable_blob()->set_id(invocation.addBlob(std::move(source)));
    }
    invocation.result = Int32Value(0);
    invocation.argument(1) = ArrayValue({wire::Value(), std::move(content)});
}

} // namespace

void Generic(CallContext& call, Invocation& invocation) {
    const Session& session = call.requireSession();
    const wire::ValueArray* request = ArrayOf(invocation.argument(0));
    const auto command =
        request && request->elements_size() > 0 ? TextOfValue(request->elements(0)) : std::nullopt;
    if (!command)
        return fail(invocation, "Solicitud no válida: se espera un arreglo [comando, ...]");
    const bool deleting = isDeleteFile(*command);
    if (!isGetFile(*command) && !deleting)
        return fail(invocation, "Comando desconocido: " + *command);
    const auto path =
        request->elements_size() > 1 ? TextOfValue(request->elements(1)) : std::nullopt;
    if (!path)
        return fail(invocation, std::string("Solicitud no válida: ") +
                                    (deleting ? "DeleteFile" : "GetFile") +
                                    " necesita la ruta del archivo");
    if (deleting)
        return deleteFile(call, invocation, session, *path);
    // Where servers share the database, what it stores is the output, whichever server wrote
    // it and whatever copy this one has; its bytes come from there, by the same rules.
    if (const auto stored = storedOutput(call, *path);
        stored && MayReachOutput(session, *stored) && !call.server.outputExpired(*stored)) {
        auto source = std::make_unique<StoredOutputSource>(call.server.pool(), *stored->stored);
        call.server.log().write("GetFile " + storedKey(call, *path) + " (" +
                                std::to_string(source->size()) +
                                " bytes, stored) user=" + session.userCode + " peer=" + call.peer);
        return answerFile(invocation, std::move(source));
    }
    auto opened = call.server.output().open(*path);
    if (opened.file) {
        if (std::string refusal = fetchRefusal(call, session, opened.path); !refusal.empty()) {
            opened.file.reset();
            opened.error = UnreachableFileText(*path);
            opened.reason = std::move(refusal);
        }
    }
    if (!opened.file) {
        call.server.log().warning("GetFile rechazado '" + LogText(*path) +
                                  "' user=" + session.userCode + " peer=" + call.peer + ": " +
                                  LogText(opened.reason));
        return fail(invocation, std::move(opened.error));
    }
    const uint64_t size = opened.file->size();
    call.server.log().write("GetFile " + opened.path.string() + " (" + std::to_string(size) +
                            " bytes) user=" + session.userCode + " peer=" + call.peer);
    answerFile(invocation, std::move(opened.file));
}

} // namespace qv::server
