#pragma once

#include "db/dialect.h"

#include <string>
#include <string_view>
#include <vector>

namespace qv::server {

/// @brief The tables a client-text provider serves. With `byCompany`, its one table is
/// seen only through a filter on COD_EMPR to the caller's companies.
struct ServedTables {
    std::vector<std::string> tables;
    bool byCompany = false;
};

/// @brief A client's query made safe to prepare: the text to run and the read rules to
/// hold while it is prepared and stepped.
struct ConfinedQuery {
    std::string sql;
    ReadRules rules;
};

/// @brief The longest client text the server prepares (see kGuardedValueBytes).
inline constexpr size_t kMaxClientTextBytes = size_t{32} << 10;

/// @brief True when the text's first word, after blanks and comments, is SELECT.
bool StartsWithSelect(std::string_view text);

/// @brief True when the text qualifies a name with a schema ("main.T", "temp"."T"): the
/// one way past the filter that shadows a served table. Quotes and comments are skipped.
bool NamesASchema(std::string_view text);

/// @brief Wraps the client's text so that the served table is shadowed by a common table
/// expression of the same name limited to `companies`:
/// "WITH <secret> AS (SELECT * FROM main.T WHERE COD_EMPR IN (...)), T AS (SELECT * FROM
/// <secret>) <client text>". The secret name is random, so the rules can tell reads
/// through the filter from any read the client text makes itself.
/// @throws ServerError (PermissionDenied) for a text that does not start with SELECT or
/// that names a schema, (ResourceExhausted) for one longer than kMaxClientTextBytes.
ConfinedQuery ConfineClientQuery(std::string_view clientText, const ServedTables& served,
                                 const std::vector<int>& companies, const std::string& mainSchema);

/// @brief Prepares a confined query under its rules and refuses a second statement or one
/// that writes. The guard must outlive the statement.
/// @throws ServerError (PermissionDenied with the reason, InvalidArgument for bad SQL).
std::unique_ptr<Statement> PrepareConfined(Connection& db, const ConfinedQuery& query,
                                           std::unique_ptr<ReadGuard>& guard);

} // namespace qv::server
