#include "base/text.h"
#include "context/server_context.h"
#include "operations/operation.h"
#include "operations/operations.h"

namespace qv::server {
namespace {

// Files up to this size travel inline; larger ones follow the reply head as chunks.
constexpr uint64_t kInlineLimit = 1 << 20;

bool isGetFile(const std::string& command) {
    return EqualsIgnoringCase(command, "GetFile");
}

void fail(Invocation& invocation, std::string text) {
    invocation.result = Int32Value(1);
    invocation.argument(1) = ArrayValue({TextValue(std::move(text))});
}

} // namespace

void Generic(CallContext& call, Invocation& invocation) {
    const Session& session = call.requireSession();
    const wire::ValueArray* request = ArrayOf(invocation.argument(0));
    const auto command =
        request && request->elements_size() > 0 ? TextOfValue(request->elements(0)) : std::nullopt;
    if (!command)
        return fail(invocation, "Solicitud no válida: se espera un arreglo [comando, ...]");
    if (!isGetFile(*command))
        return fail(invocation, "Comando desconocido: " + *command);
    const auto path =
        request->elements_size() > 1 ? TextOfValue(request->elements(1)) : std::nullopt;
    if (!path)
        return fail(invocation, "Solicitud no válida: GetFile necesita la ruta del archivo");
    auto opened = call.server.output().open(*path);
    if (!opened.file) {
        call.server.log().write("GetFile refused '" + *path + "' user=" + session.userCode + ": " +
                                opened.error);
        return fail(invocation, std::move(opened.error));
    }
    const uint64_t size = opened.file->size();
    wire::Value content;
    if (size <= kInlineLimit) {
        content = BytesValue(opened.file->readAll());
    } else {
        content.mutable_blob()->set_size(size);
        content.mutable_blob()->set_id(invocation.addBlob(std::move(opened.file)));
    }
    invocation.result = Int32Value(0);
    invocation.argument(1) = ArrayValue({wire::Value(), std::move(content)});
}

} // namespace qv::server
