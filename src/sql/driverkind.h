#pragma once

#include <QString>

namespace qv {

/// @brief The kinds of database a connection reaches.
enum class DbKind { SqlServer, Oracle, Sqlite, Postgres };

/// @brief The kind a DriverID names: "MSSQL", "ORA", "SQLITE" or "PG", letter case and
/// surrounding blanks aside.
/// @throws Exception (Database) for an empty or unknown id.
DbKind DbKindOf(const QString& driverId);

/// @brief The name of the Qt SQL driver a kind works on: QODBC, QOCI, QSQLITE or QPSQL.
QString QtDriverOf(DbKind kind);

/// @brief Reports that the Qt SQL driver of a kind is not installed, naming what is missing.
/// @throws Exception (Database), always.
[[noreturn]] void ThrowDriverMissing(DbKind kind);

/// @brief True when a connection failure of the ODBC layer means the ODBC driver itself is
/// not registered or its library is missing.
bool OdbcDriverMissing(const QString& message);

} // namespace qv
