/*
 * Parses a client's delivery report and records it in a write transaction under the session's
 * user. A malformed report, or one that matches no run, is answered with code 1 and a text; a
 * recorded one is logged and answered with code 0.
 */
#include "base/server_log.h"
#include "context/run_history.h"
#include "context/server_context.h"
#include "db/write_transaction.h"
#include "operations/operation.h"
#include "operations/operations.h"
#include "operations/run_wire.h"

namespace qv::server {
void RegistrarEntrega(CallContext& call, Invocation& invocation) {
    const Session& session = call.requireSession();
    const auto fact = DeliveryFactOfValue(invocation.argument(0));
    if (!fact)
        return invocation.answer(1,
                                 "La entrada de RegistrarEntrega debe ser un informe de entrega");
    bool recorded = false;
    {
        auto db = call.database();
        RunWriteTransaction(*db, [&] {
            recorded = RecordDelivery(*db, *fact, session.userCode,
                                      [&](int company) { return session.mayUseCompany(company); });
        });
    }
    // The same answer whether the pair is another's or none: nothing to tell about others.
    if (!recorded)
        return invocation.answer(1, "No hay una corrida que haya generado " + fact->header);
    // DeliveryFactOfValue admits only E, N or S as the state, so the cast back to char logs that
    // letter.
    call.server.log().write(
        "delivery recorded state=" + std::string(1, static_cast<char>(fact->state)) +
        " file=" + LogText(fact->header) + " user=" + session.userCode + " peer=" + call.peer);
    invocation.answer(0, {});
}

} // namespace qv::server
