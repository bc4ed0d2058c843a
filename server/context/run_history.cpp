/*
 * Keeps the journal of generation runs in table NM_SAPCR and turns rows into RunEntry values and
 * back. Writes go through valuesOf, whose order matches the numbered parameters of both the INSERT
 * and the UPDATE; reads go through select, which builds each entry with entryOf by column
 * position. Delivery is a separate, later step: RecordRun never touches the delivery columns,
 * RecordDelivery fills them on a row that exists, and LastDeliveredRun reads them back.
 */
#include "context/run_history.h"

#include "base/text.h"
#include "core/timestamptext.h"
#include "db/dialect.h"

namespace qv::server {
namespace {

// entryOf reads these columns by index, from RMT_CORR at 0 to MOT_ENTR at 23, so a column inserted
// or moved here shifts every index after it.
constexpr const char* kColumns =
    "RMT_CORR, COD_EMPR, FEC_PROC, RMT_IPRO, COD_USUA, USU_SAP, TIP_CORR, HOR_INIC, HOR_FINA, "
    "COD_RESU, NRO_DOCU, NRO_LINE, NRO_RECH, TOT_DEBI, TOT_CRED, ARC_CABE, SHA_CABE, ARC_DETA, "
    "SHA_DETA, EST_ENTR, CAR_ENTR, HOR_ENTR, USU_ENTR, MOT_ENTR";

// Gives the values for ?1 to ?18, in the order both statements of RecordRun name their columns.
// The id is left out because only the UPDATE needs it.
std::vector<SqlValue> valuesOf(const RunEntry& e) {
    std::vector<SqlValue> values;
    values.reserve(18);
    values.emplace_back(int64_t{e.company});
    values.emplace_back(e.processDate);
    values.emplace_back(int64_t{e.session});
    values.emplace_back(e.user);
    values.emplace_back(e.sapUser);
    values.emplace_back(std::string(e.check ? "V" : "G"));
    values.emplace_back(e.started);
    values.emplace_back(e.ended);
    values.emplace_back(int64_t{e.result});
    // A run without totals stores null in all five columns, which entryOf later tells apart from a
    // run that counted zero documents. The zeros and parts counts have no column here.
    for (int64_t RunTotals::*field :
         {&RunTotals::documents, &RunTotals::lines, &RunTotals::rejected, &RunTotals::debitCents,
          &RunTotals::creditCents})
        values.push_back(e.totals ? SqlValue((*e.totals).*field) : SqlValue());
    // Always adds two name and hash pairs, null where the run has no such file, so the parameter
    // count stays at 18 for a check too.
    for (size_t i = 0; i < 2; ++i) {
        values.push_back(i < e.files.size() ? SqlValue(e.files[i].name) : SqlValue());
        values.push_back(i < e.files.size() ? SqlValue(e.files[i].sha256) : SqlValue());
    }
    return values;
}

RunEntry entryOf(Statement& row) {
    RunEntry e;
    e.id = IntegerOf(row.column(0));
    e.company = static_cast<int>(IntegerOf(row.column(1)));
    e.processDate = TextOf(row.column(2));
    e.session = static_cast<int32_t>(IntegerOf(row.column(3)));
    e.user = std::string(Trimmed(TextOf(row.column(4))));
    e.sapUser = TextOf(row.column(5));
    e.check = Trimmed(TextOf(row.column(6))) == "V";
    e.started = TextOf(row.column(7));
    e.ended = TextOf(row.column(8));
    e.result = static_cast<int32_t>(IntegerOf(row.column(9), 2));
    // A null NRO_DOCU stands for totals that were never reached. The literal 0 fills the zeros
    // field, which is not stored, and parts keeps its default.
    if (!IsNull(row.column(10)))
        e.totals = RunTotals{IntegerOf(row.column(10)), IntegerOf(row.column(11)),
                             IntegerOf(row.column(12)), 0,
                             IntegerOf(row.column(13)), IntegerOf(row.column(14))};
    // Columns 15 and 17 hold the header and item file names; each one's hash is in the column
    // after it.
    for (int column : {15, 17}) {
        if (!IsNull(row.column(column)))
            e.files.push_back({TextOf(row.column(column)), TextOf(row.column(column + 1))});
    }
    // The state is kept as the one character behind the DeliveryState value. Text of any other
    // length leaves delivery empty, meaning that nobody has reported yet.
    const std::string state(Trimmed(TextOf(row.column(19))));
    if (state.size() == 1)
        e.delivery = static_cast<run::DeliveryState>(state[0]);
    e.deliveryFolder = TextOf(row.column(20));
    e.deliveredAt = TextOf(row.column(21));
    e.deliveredBy = std::string(Trimmed(TextOf(row.column(22))));
    e.deliveryReason = TextOf(row.column(23));
    return e;
}

// The where text is appended as it stands, so it must begin with a space and carry outside values
// only as numbered parameters bound from values.
std::vector<RunEntry> select(Connection& db, const std::string& where,
                             const std::vector<SqlValue>& values) {
    auto query = db.prepare(std::string("SELECT ") + kColumns + " FROM NM_SAPCR" + where);
    BindAll(*query, values);
    std::vector<RunEntry> entries;
    while (query->step())
        entries.push_back(entryOf(*query));
    return entries;
}

} // namespace

int64_t RecordRun(Connection& db, const RunEntry& entry) {
    std::vector<SqlValue> values = valuesOf(entry);
    if (entry.id != 0) {
        // The id goes last and so becomes ?19, after the 18 values shared with the INSERT.
        values.emplace_back(entry.id);
        Execute(db,
                "UPDATE NM_SAPCR SET COD_EMPR = ?1, FEC_PROC = ?2, RMT_IPRO = ?3, COD_USUA = ?4, "
                "USU_SAP = ?5, TIP_CORR = ?6, HOR_INIC = ?7, HOR_FINA = ?8, COD_RESU = ?9, "
                "NRO_DOCU = ?10, NRO_LINE = ?11, NRO_RECH = ?12, TOT_DEBI = ?13, TOT_CRED = ?14, "
                "ARC_CABE = ?15, SHA_CABE = ?16, ARC_DETA = ?17, SHA_DETA = ?18 "
                "WHERE RMT_CORR = ?19",
                values);
        return entry.id;
    }
    // RETURNING hands back the new row's id from the same statement, so no second query has to
    // look for it.
    const auto row = QueryRow(
        db,
        "INSERT INTO NM_SAPCR (COD_EMPR, FEC_PROC, RMT_IPRO, COD_USUA, USU_SAP, TIP_CORR, "
        "HOR_INIC, HOR_FINA, COD_RESU, NRO_DOCU, NRO_LINE, NRO_RECH, TOT_DEBI, TOT_CRED, "
        "ARC_CABE, SHA_CABE, ARC_DETA, SHA_DETA) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, "
        "?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18) RETURNING RMT_CORR",
        values);
    return IntegerOf(row.at(0));
}

std::vector<RunEntry> FindRuns(Connection& db, std::optional<int> company,
                               const std::optional<std::string>& processDate) {
    // The condition that is always true lets each filter be added with AND, whichever of them are
    // given.
    std::string where = " WHERE 1 = 1";
    std::vector<SqlValue> values;
    if (company) {
        // The value is added before its number is taken from the list's size: with both filters
        // the date is ?2, with the date alone it is ?1.
        values.emplace_back(int64_t{*company});
        where += " AND COD_EMPR = ?" + std::to_string(values.size());
    }
    if (processDate) {
        values.emplace_back(*processDate);
        where += " AND FEC_PROC = ?" + std::to_string(values.size());
    }
    return select(db, where + " ORDER BY HOR_INIC, RMT_CORR", values);
}

bool RecordDelivery(Connection& db, const run::DeliveryFact& fact, const std::string& user,
                    const std::function<bool(int)>& mayUseCompany) {
    // Only a delivered pair is matched by its hashes as well; any other report finds its run by
    // the two file names alone.
    const bool delivered = fact.state == run::DeliveryState::Delivered;
    std::string where = " WHERE TIP_CORR = 'G' AND ARC_CABE = ?1 AND ARC_DETA = ?2";
    std::vector<SqlValue> values = {fact.header, fact.items};
    if (delivered) {
        where += " AND SHA_CABE = ?3 AND SHA_DETA = ?4";
        values.emplace_back(fact.headerSha256);
        values.emplace_back(fact.itemsSha256);
    }
    // Higher ids come first, so the loop below settles on the latest run the caller may use,
    // passing over runs of other companies that wrote the same names.
    const std::vector<RunEntry> runs = select(db, where + " ORDER BY RMT_CORR DESC", values);
    for (const RunEntry& entry : runs) {
        if (!mayUseCompany(entry.company))
            continue;
        // A delivery is a fact: no later report takes it back.
        Execute(db,
                "UPDATE NM_SAPCR SET EST_ENTR = ?1, CAR_ENTR = ?2, HOR_ENTR = ?3, USU_ENTR = ?4, "
                "MOT_ENTR = ?5 WHERE RMT_CORR = ?6 AND (EST_ENTR IS NULL OR EST_ENTR <> 'E' OR "
                "?1 = 'E')",
                {std::string(1, static_cast<char>(fact.state)),
                 delivered ? SqlValue(fact.folder) : SqlValue(), FormatTimestamp(LocalNow()), user,
                 fact.reason.empty() ? SqlValue() : SqlValue(fact.reason), entry.id});
        // True means that a run was found, even if the row stayed as it was: a row already at 'E'
        // ignores a later report of another state.
        return true;
    }
    return false;
}

std::optional<RunEntry> LastDeliveredRun(Connection& db, int company,
                                         const std::string& processDate) {
    // The order is by time of report, not of generation, so an older run reported later wins; the
    // id settles equal times.
    auto found = select(db,
                        " WHERE COD_EMPR = ?1 AND FEC_PROC = ?2 AND TIP_CORR = 'G' AND "
                        "EST_ENTR IN ('E', 'S') ORDER BY HOR_ENTR DESC, RMT_CORR DESC LIMIT 1",
                        {int64_t{company}, processDate});
    if (found.empty())
        return std::nullopt;
    return std::move(found.front());
}

} // namespace qv::server
