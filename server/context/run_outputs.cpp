/*
 * Keeps in NM_SAPSA which run wrote each output file, keyed by its path, and decides which session
 * may fetch it. Where the bytes are in the database too, the row's ID_ARCH leads to their chunks
 * in NM_SAPTR, and both go together when a file is forgotten.
 */
#include "context/run_outputs.h"

#include "auth/sessions.h"
#include "base/text.h"
#include "core/civildate.h"
#include "core/timestamptext.h"
#include "db/dialect.h"

namespace qv::server {

// Clears any earlier record of the path first, so that one path has one owner and the replaced
// file's chunks do not stay behind.
void RecordOutput(Connection& db, const std::string& path, const OutputOwner& owner) {
    ForgetOutput(db, path);
    Execute(db,
            "INSERT INTO NM_SAPSA (RUT_ARCH, COD_EMPR, RMT_IPRO, COD_USUA, FEC_CREA, ID_ARCH, "
            "TAM_ARCH) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
            {path, int64_t{owner.company}, int64_t{owner.session}, owner.user,
             FormatTimestamp(LocalNow()), owner.stored ? SqlValue(owner.stored->id) : SqlValue(),
             owner.stored ? SqlValue(static_cast<int64_t>(owner.stored->size)) : SqlValue()});
}

std::optional<OutputOwner> FindOutput(Connection& db, const std::string& path) {
    const auto row = QueryRow(db,
                              "SELECT COD_EMPR, RMT_IPRO, COD_USUA, FEC_CREA, ID_ARCH, TAM_ARCH "
                              "FROM NM_SAPSA WHERE RUT_ARCH = ?1",
                              {path});
    if (row.empty())
        return std::nullopt;
    OutputOwner owner{static_cast<int>(IntegerOf(row[0])), static_cast<int32_t>(IntegerOf(row[1])),
                      std::string(Trimmed(TextOf(row[2]))), TextOf(row[3])};
    // A null ID_ARCH marks a file that exists only on disk.
    if (!IsNull(row[4]))
        owner.stored = StoredContent{TextOf(row[4]), static_cast<uint64_t>(IntegerOf(row[5]))};
    return owner;
}

void ForgetOutput(Connection& db, const std::string& path) {
    // The chunks go first, because their ids are found through the row that the next statement
    // deletes.
    Execute(db,
            "DELETE FROM NM_SAPTR WHERE ID_ARCH IN (SELECT ID_ARCH FROM NM_SAPSA WHERE "
            "RUT_ARCH = ?1 AND ID_ARCH IS NOT NULL)",
            {path});
    Execute(db, "DELETE FROM NM_SAPSA WHERE RUT_ARCH = ?1", {path});
}

std::vector<std::string> OutputsBefore(Connection& db, const std::string& cutoff) {
    auto query = db.prepare("SELECT RUT_ARCH FROM NM_SAPSA WHERE FEC_CREA < ?1");
    BindAll(*query, {cutoff});
    std::vector<std::string> paths;
    while (query->step())
        paths.push_back(TextOf(query->column(0)));
    return paths;
}

// The company check comes first and binds administrators too; type "A" only lifts the own-runs
// limit.
bool MayReachOutput(const Session& session, const OutputOwner& owner) {
    if (!session.mayUseCompany(owner.company))
        return false;
    return EqualsIgnoringCase(Trimmed(session.userType), "A") ||
           EqualsIgnoringCase(Trimmed(session.userCode), owner.user);
}

} // namespace qv::server
