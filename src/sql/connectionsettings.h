#pragma once

#include "driverkind.h"

class QSqlDatabase;

namespace qv {

class SDatabaseParams;

/// @brief Gives a Qt SQL connection that is not open yet the deployment settings of its kind.
///
/// SQLite: DATABASE is the file; writers wait for a lock up to BUSY_TIMEOUT milliseconds
/// (10000 when not a number of at least 0). SQL Server: an ODBC connection string for
/// ODBC_DRIVER (FreeTDS when empty) with TDS 7.4 and UTF-8. PostgreSQL and Oracle: host,
/// port, database and credentials; PostgreSQL gives up connecting after 10 seconds. SERVER
/// may carry the port as "host:port" or "host,port" (PORT, when a number, wins); a SERVER
/// that starts with "/" is a socket folder and stays whole.
/// @throws Exception (Database) for SQLite without a DATABASE.
void ConfigureConnection(QSqlDatabase& db, DbKind kind, const SDatabaseParams& params);

} // namespace qv
