/*
 * Opens SQL written by the client on a few named tables. The three providers differ only in the
 * tables and the flag they hand to one helper, which confines the text to those tables and the
 * session's companies before it prepares the statement and binds the parameters.
 */
#include "context/server_context.h"
#include "db/confinement.h"
#include "providers/providers.h"

namespace qv::server {
namespace {

// Runs the client's command text confined to the tables the provider serves.
OpenedResult openClientQuery(CallContext& call, const wire::OpenProviderRequest& request,
                             const ServedTables& served) {
    const Session& session = call.requireSession();
    auto db = call.reader();
    const ConfinedQuery query =
        ConfineClientQuery(request.command_text(), served, session.companies, db->mainSchema());
    // Passed to PrepareConfined, then returned beside the connection and the statement so that it
    // lasts beyond this call.
    std::unique_ptr<ReadGuard> guard;
    auto statement = PrepareConfined(*db, query, guard);
    BindRequestParams(*statement, request);
    return {std::move(db), std::move(guard), std::move(statement)};
}

} // namespace

OpenedResult ProvideNmSapMc(CallContext& call, const wire::OpenProviderRequest& request) {
    return openClientQuery(call, request, {{"NM_SAPMC"}, true});
}

OpenedResult ProvideGnPakac(CallContext& call, const wire::OpenProviderRequest& request) {
    return openClientQuery(call, request, {{"GN_PAKAC"}, true});
}

OpenedResult ProvideTemporal(CallContext& call, const wire::OpenProviderRequest& request) {
    return openClientQuery(call, request, {{"gn_paise", "gn_divip"}, false});
}

} // namespace qv::server
