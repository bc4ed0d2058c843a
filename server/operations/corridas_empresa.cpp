/*
 * Answers a company's run history as one serialized message. The input must be an array of exactly
 * one element, a company the session may use; otherwise the reply is 1 with a reason. The runs are
 * read first, then copied into wire records and encoded without further database access.
 */
#include "context/run_history.h"
#include "context/server_context.h"
#include "operations/operation.h"
#include "operations/operations.h"
#include "operations/run_wire.h"
#include "qvorpane.pb.h"

#include <algorithm>

namespace qv::server {
namespace {

void fill(wire::RunRecord& record, const RunEntry& run) {
    record.set_process_date(run.processDate);
    record.set_session(run.session);
    record.set_user(run.user);
    record.set_sap_user(run.sapUser);
    record.set_check(run.check);
    record.set_started(run.started);
    record.set_ended(run.ended);
    record.set_result(run.result);
    if (run.totals)
        WriteRunTotals(*run.totals, *record.mutable_totals());
    // Files are taken by position, header first and items second; with any other count both names
    // stay unset.
    if (run.files.size() == 2) {
        record.set_header(run.files[0].name);
        record.set_items(run.files[1].name);
    }
    // The enum's value is itself a character, sent as a one-letter string; no delivery leaves the
    // field unset.
    if (run.delivery)
        record.set_delivery(std::string(1, static_cast<char>(*run.delivery)));
    record.set_delivery_folder(run.deliveryFolder);
    record.set_delivery_reason(run.deliveryReason);
}

} // namespace

void CorridasEmpresa(CallContext& call, Invocation& invocation) {
    const Session& session = call.requireSession();
    const wire::ValueArray* input = ArrayOf(invocation.argument(0));
    if (!input || input->elements_size() != 1)
        return invocation.answer(1, "La entrada de CorridasEmpresa debe ser [empresa]");
    const auto company = CompanyOfElement(input->elements(0));
    if (!company)
        return invocation.answer(1, kNoCompanyElement);
    if (std::string refusal = RefusalOfCompany(session, *company); !refusal.empty())
        return invocation.answer(1, std::move(refusal));
    std::vector<RunEntry> runs;
    {
        // The inner scope gives the connection back before the records are built.
        auto db = call.database();
        runs = FindRuns(*db, *company, std::nullopt);
    }
    wire::RunHistory history;
    // Walked backwards because the reply lists the newest run first.
    for (auto it = runs.rbegin(); it != runs.rend(); ++it)
        fill(*history.add_runs(), *it);
    invocation.result = Int32Value(0);
    invocation.argument(1) = ArrayValue({BytesValue(history.SerializeAsString())});
    invocation.argument(2) = TextValue({});
}

} // namespace qv::server
