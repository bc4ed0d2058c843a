#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qv::server {

/// @brief The first statement of a text written with SQLite's parameters ("?", "?N",
/// ":name"), rewritten with PostgreSQL's ("$N").
struct PostgresText {
    std::string sql;                ///< the first statement, parameters as $N
    std::string trailing;           ///< what follows its semicolon, unless only blanks
    std::vector<std::string> names; ///< the name of parameter N at N-1; empty for "?"
    /// The parameter each $K takes, at K-1: every place a parameter stands gets its own $K,
    /// so that PostgreSQL deduces its type from that place alone.
    std::vector<size_t> sources;
};

/// @brief Translates the parameters of the first statement of `sql` and splits off the rest,
/// skipping quoted texts, dollar-quoted bodies and comments. "?" takes the number after the
/// largest so far, as SQLite numbers it; a repeated ":name" keeps its first number; "::"
/// stays a cast.
PostgresText TranslateForPostgres(std::string_view sql);

/// @brief True when the statement only reads: it starts with SELECT, VALUES or TABLE (or
/// WITH without INSERT, UPDATE, DELETE or MERGE words) and takes no row locks.
bool ReadsOnly(std::string_view sql);

} // namespace qv::server

namespace qv::server {

/// @brief The first function a text calls that is not on the list of harmless ones (a word
/// followed by "(" that is neither such a function nor a keyword or type), or empty.
/// A quoted name before "(" counts by its text; a U&"" name is never harmless.
std::string FirstUnsafeFunction(std::string_view sql);

/// @brief True when the text holds the keyword `upperWord` (upper case) outside quotes and
/// comments.
bool HasKeyword(std::string_view sql, std::string_view upperWord);

/// @brief True for a text of only blanks, semicolons and comments.
bool IsBlankStatement(std::string_view sql);

/// @brief The name of a result column as SQLite reports it: PostgreSQL folds unquoted names
/// to lower case, so the spelling comes from the statement's own text where it names the
/// column, else from the schema's declaration, else it stays as reported.
std::string ColumnSpelling(std::string_view reported, std::string_view sql);

} // namespace qv::server
