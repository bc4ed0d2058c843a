/*
 * Opens queries on three tables, limited to what the session may see. The first two providers
 * require a company the session may use and return only rows of the session's own user; the third
 * lists only the session's companies. Values that come from the request are bound, never written
 * into the SQL, so each placeholder number must match the value's position in the vector.
 */
#include "auth/users.h"
#include "base/server_error.h"
#include "context/server_context.h"
#include "providers/providers.h"

namespace qv::server {
namespace {

int checkedCompany(const Session& session, int64_t company) {
    // The check and the returned number use the same conversion to int, so the query is bound to
    // the company that was checked.
    if (!session.mayUseCompany(static_cast<int>(company)))
        ThrowDenied("La empresa " + std::to_string(company) +
                    " no está autorizada para el usuario " + session.userCode);
    return static_cast<int>(company);
}

// The session's companies as an SQL list of numbers ("NULL" for none).
std::string companyList(const Session& session) {
    std::string list;
    for (const int code : session.companies)
        list += (list.empty() ? "" : ", ") + std::to_string(code);
    // "IN (NULL)" is valid SQL that matches no row, while an empty list might not parse. Companies
    // 3 and 7 give "3, 7".
    return list.empty() ? "NULL" : list;
}

OpenedResult openQuery(CallContext& call, const std::string& sql,
                       const std::vector<SqlValue>& values) {
    auto db = call.reader();
    auto statement = db->prepare(sql);
    BindAll(*statement, values);
    // The connection moves into the result along with its statement, which needs it for as long as
    // rows are read.
    return {std::move(db), nullptr, std::move(statement)};
}

} // namespace

OpenedResult ProvideGnDloge(CallContext& call, const wire::OpenProviderRequest& request) {
    const Session& session = call.requireSession();
    const int company = checkedCompany(session, RequiredInteger(request, "PSM_COD_EMPR"));
    const int64_t log = RequiredInteger(request, "PIN_RMT_LOGP");
    const auto program = OptionalText(request, "PST_COD_PROG");
    std::string sql = "SELECT COD_EMPR, RMT_LOGP, COD_USUA, COD_PROG, FEC_PROC, RMT_ERRO, "
                      "TXT_ERRO FROM GN_DLOGE WHERE COD_EMPR = ?1 AND RMT_LOGP = ?2 "
                      "AND UPPER(RTRIM(COD_USUA)) = ?3";
    // The user is the session's; this provider takes none from the request.
    std::vector<SqlValue> values = {int64_t{company}, log, session.userCode};
    if (program) {
        // The condition and its value are added together, so ?4 exists only when a fourth value
        // does.
        sql += " AND UPPER(RTRIM(COD_PROG)) = ?4";
        values.emplace_back(CanonicalUserCode(*program));
    }
    sql += " ORDER BY RMT_THRD, RMT_ERRO";
    return openQuery(call, sql, values);
}

OpenedResult ProvideGnRgpro(CallContext& call, const wire::OpenProviderRequest& request) {
    const Session& session = call.requireSession();
    const int company = checkedCompany(session, RequiredInteger(request, "PSM_COD_EMPR"));
    const int64_t run = RequiredInteger(request, "PIN_RMT_IPRO");
    const auto program = OptionalText(request, "PST_COD_PROG");
    const auto user = OptionalText(request, "PST_COD_USUA");
    // A user in the request can only confirm the session's own; another one is denied, not
    // silently replaced.
    if (user && CanonicalUserCode(*user) != session.userCode)
        ThrowDenied("Solo se pueden consultar los registros de proceso del usuario " +
                    session.userCode);
    std::string sql = "SELECT COD_EMPR, RMT_IPRO, COD_USUA, COD_PROG, COD_EMPL, NOM_EMPL, "
                      "NUM_RGPR, NRO_REGI, DES_RGPR, ACT_USUA, ACT_HORA, ACT_ESTA FROM GN_RGPRO "
                      "WHERE COD_EMPR = ?1 AND RMT_IPRO = ?2 AND UPPER(RTRIM(COD_USUA)) = ?3";
    std::vector<SqlValue> values = {int64_t{company}, run, session.userCode};
    if (program) {
        sql += " AND UPPER(RTRIM(COD_PROG)) = ?4";
        values.emplace_back(CanonicalUserCode(*program));
    }
    sql += " ORDER BY COD_PROG";
    return openQuery(call, sql, values);
}

OpenedResult ProvideGnEmpre(CallContext& call, const wire::OpenProviderRequest& request) {
    const Session& session = call.requireSession();
    std::string sql = "SELECT COD_EMPR, NOM_EMPR, NIT_EMPR, PAI_EMPR, BMP_REPO FROM GN_EMPRE "
                      "WHERE COD_EMPR IN (" +
                      companyList(session) + ")";
    std::vector<SqlValue> values;
    // The first of the two names with a value wins, and the break keeps ?1 from being added twice.
    // This narrows the list above, so a company outside the session gives an empty result here,
    // not a denial.
    for (const char* name : {"PSM_COD_EMPR", "P_COD_EMPR"}) {
        const wire::Param* param = FindParam(request, name);
        if (param && !IsNullOrEmpty(param->value())) {
            sql += " AND COD_EMPR = ?1";
            values.emplace_back(RequiredInteger(request, name));
            break;
        }
    }
    sql += " ORDER BY COD_EMPR";
    return openQuery(call, sql, values);
}

} // namespace qv::server
