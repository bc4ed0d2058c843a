#include "context/run_history.h"
#include "context/server_context.h"
#include "core/timestamptext.h"
#include "operations/operation.h"
#include "operations/operations.h"

namespace qv::server {
namespace {

void refuse(Invocation& invocation, std::string reason) {
    invocation.result = Int32Value(1);
    invocation.argument(1) = ArrayValue({});
    invocation.argument(2) = TextValue(std::move(reason));
}

} // namespace

void UltimaCorrida(CallContext& call, Invocation& invocation) {
    const Session& session = call.requireSession();
    const wire::ValueArray* input = ArrayOf(invocation.argument(0));
    if (!input || input->elements_size() != 2)
        return refuse(invocation,
                      "La entrada de UltimaCorrida debe ser [empresa, fecha de proceso]");
    const auto company = IntegerOfValue(input->elements(0));
    const auto date = DateOfValue(input->elements(1));
    if (!company || *company < 1 || *company > 32767)
        return refuse(invocation, "El elemento 0 de la entrada (la empresa) debe ser un código de "
                                  "empresa");
    const auto storedDate = date ? TimestampOfOleDate(*date) : std::nullopt;
    if (!storedDate)
        return refuse(invocation,
                      "El elemento 1 de la entrada (la fecha de proceso) debe ser una fecha");
    // Another company's runs are not the caller's business.
    if (!session.mayUseCompany(static_cast<int>(*company)))
        return refuse(invocation, "La empresa " + std::to_string(*company) +
                                      " no es una de las empresas del usuario " + session.userCode);
    std::optional<RunEntry> last;
    {
        auto db = call.database();
        last = LastDeliveredRun(*db, static_cast<int>(*company), *storedDate);
    }
    invocation.result = Int32Value(0);
    invocation.argument(2) = TextValue({});
    if (!last) {
        invocation.argument(1) = ArrayValue({});
        return;
    }
    std::vector<wire::Value> output = {DateValue(OleDateOfTimestamp(last->deliveredAt).value_or(0)),
                                       Int32Value(last->session), TextValue(last->user),
                                       TextValue(last->sapUser), Int32Value(last->result)};
    for (const RunFile& file : last->files)
        output.push_back(TextValue(file.name));
    invocation.argument(1) = ArrayValue(std::move(output));
}

} // namespace qv::server
