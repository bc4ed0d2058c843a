/*
 * Compares codes upper-cased and without trailing blanks on both sides, and returns the master's
 * own spelling rather than the caller's.
 */
#include "auth/programs.h"

#include "auth/users.h"
#include "db/dialect.h"

namespace qv::server {

std::optional<std::string> FindProgram(Connection& db, std::string_view code) {
    const auto row = QueryRow(db,
                              "SELECT RTRIM(COD_PROG) FROM GN_PROGR "
                              "WHERE UPPER(RTRIM(COD_PROG)) = ?1",
                              {CanonicalUserCode(code)});
    if (row.empty())
        return std::nullopt;
    return TextOf(row[0]);
}

} // namespace qv::server
