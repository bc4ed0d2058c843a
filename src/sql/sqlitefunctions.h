#pragma once

#include <QStringList>
#include <optional>

class QSqlDatabase;
class QSqlQuery;

namespace qv {

/// @brief Registers the functions the system's statements use that SQLite lacks: CHR(code),
/// the character of a Unicode code point (NULL for NULL; an error outside 0..0x10FFFF).
/// @throws Exception (Database) when `db` is no open SQLite connection or SQLite refuses.
void RegisterSqliteFunctions(const QSqlDatabase& db);

/// @brief The types the first `columns` columns of an executed SQLite query were declared
/// with, as written in the table definition; empty for a column that is an expression.
/// Nothing when the query has no SQLite statement behind it.
std::optional<QStringList> SqliteDeclaredTypes(const QSqlQuery& query, int columns);

} // namespace qv
