#include "context/run_history.h"
#include "context/server_context.h"
#include "operations/operation.h"
#include "operations/operations.h"
#include "qvorpane.pb.h"

#include <algorithm>

namespace qv::server {
namespace {

void refuse(Invocation& invocation, std::string reason) {
    invocation.result = Int32Value(1);
    invocation.argument(1) = ArrayValue({});
    invocation.argument(2) = TextValue(std::move(reason));
}

void fill(wire::RunRecord& record, const RunEntry& run) {
    record.set_process_date(run.processDate);
    record.set_session(run.session);
    record.set_user(run.user);
    record.set_sap_user(run.sapUser);
    record.set_check(run.check);
    record.set_started(run.started);
    record.set_ended(run.ended);
    record.set_result(run.result);
    if (run.totals) {
        wire::RunTotals& t = *record.mutable_totals();
        t.set_documents(run.totals->documents);
        t.set_lines(run.totals->lines);
        t.set_rejected(run.totals->rejected);
        t.set_zeros(run.totals->zeros);
        t.set_debit_cents(run.totals->debitCents);
        t.set_credit_cents(run.totals->creditCents);
        t.set_parts(run.totals->parts);
    }
    if (run.files.size() == 2) {
        record.set_header(run.files[0].name);
        record.set_items(run.files[1].name);
    }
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
        return refuse(invocation, "La entrada de CorridasEmpresa debe ser [empresa]");
    const auto company = IntegerOfValue(input->elements(0));
    if (!company || *company < 1 || *company > 32767)
        return refuse(invocation, "El elemento 0 de la entrada (la empresa) debe ser un código de "
                                  "empresa");
    // Another company's runs are not the caller's business.
    if (!session.mayUseCompany(static_cast<int>(*company)))
        return refuse(invocation, "La empresa " + std::to_string(*company) +
                                      " no es una de las empresas del usuario " + session.userCode);
    std::vector<RunEntry> runs;
    {
        auto db = call.database();
        runs = FindRuns(*db, static_cast<int>(*company), std::nullopt);
    }
    wire::RunHistory history;
    for (auto it = runs.rbegin(); it != runs.rend(); ++it)
        fill(*history.add_runs(), *it);
    invocation.result = Int32Value(0);
    invocation.argument(1) = ArrayValue({BytesValue(history.SerializeAsString())});
    invocation.argument(2) = TextValue({});
}

} // namespace qv::server
