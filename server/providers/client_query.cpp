/*
 * Serves providers whose query text comes from the client. Each entry point names its tables and
 * hands over to runClientQuery, which has the text confined to them and to the session's
 * companies, prepares it, binds the request's parameters and streams the rows.
 */
#include "context/server_context.h"
#include "db/confinement.h"
#include "providers/providers.h"

namespace qv::server {
namespace {

// Runs the client's command text confined to the tables the provider serves.
void runClientQuery(CallContext& call, const wire::OpenProviderRequest& request, PacketWriter& out,
                    const ServedTables& served) {
    const Session& session = call.requireSession();
    auto db = call.reader();
    const ConfinedQuery query =
        ConfineClientQuery(request.command_text(), served, session.companies, db->mainSchema());
    // Declared after db and before the statement, so it is destroyed between them: whatever
    // PrepareConfined puts here lasts until the statement is gone.
    std::unique_ptr<ReadGuard> guard;
    const auto statement = PrepareConfined(*db, query, guard);
    BindRequestParams(*statement, request);
    StreamStatement(*statement, out);
}

} // namespace

void ProvideNmSapMc(CallContext& call, const wire::OpenProviderRequest& request,
                    PacketWriter& out) {
    runClientQuery(call, request, out, {{"NM_SAPMC"}, true});
}

void ProvideGnPakac(CallContext& call, const wire::OpenProviderRequest& request,
                    PacketWriter& out) {
    runClientQuery(call, request, out, {{"GN_PAKAC"}, true});
}

void ProvideTemporal(CallContext& call, const wire::OpenProviderRequest& request,
                     PacketWriter& out) {
    runClientQuery(call, request, out, {{"gn_paise", "gn_divip"}, false});
}

} // namespace qv::server
