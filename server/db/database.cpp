/*
 * Picks the backend by the form of the target: a PostgreSQL URI goes to that dialect, and anything
 * else is taken as a SQLite path.
 */
#include "db/database.h"

#include "db/postgres_dialect.h"
#include "db/sqlite_dialect.h"

namespace qv::server {

bool IsDatabaseUri(const std::string& target) {
    return IsPostgresUri(target);
}

std::unique_ptr<Connection> OpenDatabase(const std::string& target,
                                         const DatabaseOptions& options) {
    // Each backend receives just the options it takes: create and readOnly stop here for
    // PostgreSQL, checkClientTexts and connectTimeLimit for SQLite.
    if (IsPostgresUri(target))
        return OpenPostgres(target, {.statementTimeLimit = options.statementTimeLimit,
                                     .checkClientTexts = options.checkClientTexts,
                                     .connectTimeLimit = options.connectTimeLimit});
    return OpenSqlite(target, {.create = options.create,
                               .statementTimeLimit = options.statementTimeLimit,
                               .readOnly = options.readOnly});
}

std::string DatabaseForDisplay(const std::string& target) {
    return IsPostgresUri(target) ? PostgresUriForDisplay(target) : target;
}

} // namespace qv::server
