/*
 * Answers with the last delivered run of a company for a process date. Shape, company, date and
 * the session's right to the company are checked in that order, before any connection is taken.
 */
#include "context/run_history.h"
#include "context/server_context.h"
#include "core/timestamptext.h"
#include "operations/operation.h"
#include "operations/operations.h"

namespace qv::server {
void UltimaCorrida(CallContext& call, Invocation& invocation) {
    const Session& session = call.requireSession();
    const wire::ValueArray* input = ArrayOf(invocation.argument(0));
    if (!input || input->elements_size() != 2)
        return invocation.answer(
            1, "La entrada de UltimaCorrida debe ser [empresa, fecha de proceso]");
    const auto company = CompanyOfElement(input->elements(0));
    const auto date = DateOfValue(input->elements(1));
    if (!company)
        return invocation.answer(1, kNoCompanyElement);
    // A value that is no date and a date that cannot be converted end alike, in the refusal below.
    const auto storedDate = date ? TimestampOfOleDate(*date) : std::nullopt;
    if (!storedDate)
        return invocation.answer(
            1, "El elemento 1 de la entrada (la fecha de proceso) debe ser una fecha");
    if (std::string refusal = RefusalOfCompany(session, *company); !refusal.empty())
        return invocation.answer(1, std::move(refusal));
    std::optional<RunEntry> last;
    {
        auto db = call.database();
        last = LastDeliveredRun(*db, *company, *storedDate);
    }
    invocation.result = Int32Value(0);
    invocation.argument(2) = TextValue({});
    // Finding no run is no error: the result stays 0 and the empty array tells the client.
    if (!last) {
        invocation.argument(1) = ArrayValue({});
        return;
    }
    // A delivery time that cannot be converted is sent as OLE date 0 and does not fail the answer.
    std::vector<wire::Value> output = {DateValue(OleDateOfTimestamp(last->deliveredAt).value_or(0)),
                                       Int32Value(last->session), TextValue(last->user),
                                       TextValue(last->sapUser), Int32Value(last->result)};
    // File names follow the five fixed elements, so the first is at index 5.
    for (const RunFile& file : last->files)
        output.push_back(TextValue(file.name));
    invocation.argument(1) = ArrayValue(std::move(output));
}

} // namespace qv::server
