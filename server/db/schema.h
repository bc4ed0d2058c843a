#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qv::server {

class Connection;

/// @brief Creates every table and index of the server that does not exist yet; existing
/// tables are left as they are. @throws ServerError (Internal).
void CreateSchema(Connection& db);

/// @brief On PostgreSQL, the reader roles whose logins run confined client texts (one per
/// set of served tables, may only SELECT them), then the schema with their grants. Needs
/// CREATEROLE; on SQLite only the schema. The rest of their confinement needs a superuser
/// (see ConfineReaders). @throws ServerError.
void CreateReaderRoles(Connection& db);

/// @brief The sets of tables the client-text providers serve, one reader role each.
const std::vector<std::vector<std::string>>& ReaderTableSets();

/// @brief On PostgreSQL, removes the server's tables, keys and domain (init-demo --force);
/// nothing to do on SQLite, whose file is removed instead. @throws ServerError.
void DropSchema(Connection& db);

/// @brief The spelling the schema declares for a column name, matched ignoring case; the
/// name itself when no table declares it.
std::string DeclaredColumnName(std::string_view reported);
/// @brief The same for a table name.
std::string DeclaredTableName(std::string_view reported);

/// @brief The number NM_SAPMC gives each record as it is written: the order of a
/// document's lines on every database.
inline constexpr const char* kRecordLineColumn = "RMT_SAPM";

/// @brief True for a column the server keeps to itself and never serves (kRecordLineColumn).
bool IsHiddenColumn(std::string_view name);

/// @brief The sequence that numbers sessions (a row of GN_SECUE).
inline constexpr const char* kSessionSequence = "GN_SESIO";

} // namespace qv::server
