/*
 * Scans SQL text by hand, byte by byte, to rewrite SQLite's parameters as PostgreSQL's and to
 * answer questions about a text without a full parser. The public functions share the small
 * skippers at the top, which take a position and return the one just past a quoted run or a
 * comment, so that words and signs inside are not taken for code. Each scan runs once from left to
 * right and keeps nothing between calls. An unterminated run ends with the text.
 */
#include "db/postgres_text.h"

#include "base/text.h"
#include "db/allowed_functions.h"
#include "db/schema.h"

#include <algorithm>
#include <cctype>

namespace qv::server {
namespace {

// Bytes from 0x80 up count as letters, so that a UTF-8 name such as "año" stays one word. The
// casts matter: std::isalpha is undefined for a negative char.
bool isWordStart(char c) {
    return std::isalpha(static_cast<unsigned char>(c)) || c == '_' ||
           static_cast<unsigned char>(c) >= 0x80;
}

bool isWordCharacter(char c) {
    return isWordStart(c) || std::isdigit(static_cast<unsigned char>(c));
}

// The end of a quoted run that starts at `i`; a doubled quote escapes it, and in an E'' text
// so does a backslash.
size_t skipQuoted(std::string_view text, size_t i, bool backslashes) {
    const char quote = text[i];
    // In 'it''s' the quote at 3 is followed by another at 4, so both are passed, and the quote at
    // 6 closes: the result is 7.
    for (++i; i < text.size(); ++i) {
        if (backslashes && text[i] == '\\') {
            // The escaped character is passed unseen, so that \' does not close the text. When the
            // backslash is the last byte, `i` goes past the size, the loop ends and the result is
            // text.size().
            ++i;
        } else if (text[i] == quote) {
            if (i + 1 < text.size() && text[i + 1] == quote) {
                ++i;
                continue;
            }
            return i + 1;
        }
    }
    return text.size();
}

// "$tag$" at `i` (the tag may be empty): its length, or 0 when it is not one.
size_t dollarTagLength(std::string_view text, size_t i) {
    if (text[i] != '$')
        return 0;
    size_t j = i + 1;
    if (j < text.size() && std::isdigit(static_cast<unsigned char>(text[j])))
        return 0; // $1 is a parameter
    while (j < text.size() && isWordCharacter(text[j]))
        ++j;
    // "$$" gives 2 and "$ab$" gives 4; "$ab" without its second "$" gives 0.
    return j < text.size() && text[j] == '$' ? j + 1 - i : 0;
}

// The end of a comment at `i` (PostgreSQL nests block comments).
size_t skipComment(std::string_view text, size_t i) {
    if (text[i] == '-') {
        const size_t end = text.find('\n', i);
        return end == std::string_view::npos ? text.size() : end + 1;
    }
    int depth = 0;
    while (i < text.size()) {
        if (text.substr(i, 2) == "/*") {
            ++depth;
            i += 2;
        } else if (text.substr(i, 2) == "*/") {
            i += 2;
            if (--depth == 0)
                return i;
        } else {
            ++i;
        }
    }
    return text.size();
}

bool isBlank(std::string_view text) {
    size_t i = 0;
    while (i < text.size()) {
        if (std::isspace(static_cast<unsigned char>(text[i])) || text[i] == ';')
            ++i;
        else if (text.substr(i, 2) == "--" || text.substr(i, 2) == "/*")
            i = skipComment(text, i);
        else
            return false;
    }
    return true;
}

// Walks the words of a text outside quotes and comments, upper-cased.
template <typename Visit> void forEachWord(std::string_view text, Visit visit) {
    // `visit` gets one word at a time and returns false to end the walk. A name in double quotes
    // is passed over whole, so a column quoted as "select" is not reported as a word.
    size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (c == '\'' || c == '"') {
            i = skipQuoted(text, i, false);
        } else if (text.substr(i, 2) == "--" || text.substr(i, 2) == "/*") {
            i = skipComment(text, i);
        } else if (const size_t tag = dollarTagLength(text, i)) {
            const size_t end = text.find(text.substr(i, tag), i + tag);
            i = end == std::string_view::npos ? text.size() : end + tag;
        } else if (isWordStart(c)) {
            const size_t start = i;
            while (i < text.size() && isWordCharacter(text[i]))
                ++i;
            std::string word(text.substr(start, i - start));
            for (char& w : word)
                w = static_cast<char>(std::toupper(static_cast<unsigned char>(w)));
            if (!visit(word))
                return;
        } else {
            ++i;
        }
    }
}

// Words other than function names that may stand before "(": keywords, type names and the
// expressions that look like calls (COALESCE, GREATEST ...).
constexpr const char* kKeywordsBeforeParenthesis[] = {
    "ALL",      "AND",       "ANY",      "AS",       "BETWEEN",  "BY",     "CASE",    "CAST",
    "CHAR",     "CHARACTER", "COALESCE", "DECIMAL",  "DISTINCT", "ELSE",   "EXCEPT",  "EXISTS",
    "FILTER",   "FLOAT",     "FROM",     "GREATEST", "GROUP",    "HAVING", "IN",      "INTERSECT",
    "INTERVAL", "IS",        "JOIN",     "LATERAL",  "LEAST",    "LIKE",   "NOT",     "NULLIF",
    "NUMERIC",  "ON",        "OR",       "OVER",     "ROW",      "SELECT", "SOME",    "THEN",
    "TIME",     "TIMESTAMP", "TRIM",     "UNION",    "USING",    "VALUES", "VARCHAR", "VARYING",
    "WHEN",     "WHERE",     "WITH",     "WITHIN",
};

// `upper` must already be in upper case, as the comparison is exact. Type names are accepted
// because VARCHAR(20) reads like a call.
bool mayStandBeforeParenthesis(const std::string& upper) {
    const auto is = [&upper](const char* word) { return upper == word; };
    const auto functions = AllowedFunctionNames();
    return std::any_of(std::begin(kKeywordsBeforeParenthesis), std::end(kKeywordsBeforeParenthesis),
                       is) ||
           std::any_of(functions.begin(), functions.end(), is);
}

size_t skipBlanks(std::string_view text, size_t i) {
    while (i < text.size()) {
        if (std::isspace(static_cast<unsigned char>(text[i])))
            ++i;
        else if (text.substr(i, 2) == "--" || text.substr(i, 2) == "/*")
            i = skipComment(text, i);
        else
            break;
    }
    return i;
}

} // namespace

// Takes a word for a call when "(" comes next, after any blanks and comments. In a qualified name
// the last part is judged: in "a.f(1)" the word "a" is followed by "." and passed over, then "f"
// is checked. The scan goes on into the arguments of an accepted name, so COALESCE(g(1), 2) still
// reports "g" unless the list holds it.
std::string FirstUnsafeFunction(std::string_view sql) {
    size_t i = 0;
    while (i < sql.size()) {
        const char c = sql[i];
        if (c == '\'') {
            i = skipQuoted(sql, i, i > 0 && (sql[i - 1] == 'E' || sql[i - 1] == 'e'));
        } else if (sql.substr(i, 2) == "--" || sql.substr(i, 2) == "/*") {
            i = skipComment(sql, i);
        } else if (const size_t tag = dollarTagLength(sql, i)) {
            const size_t end = sql.find(sql.substr(i, tag), i + tag);
            i = end == std::string_view::npos ? sql.size() : end + tag;
        } else if (c == '"' || isWordStart(c)) {
            const size_t start = i;
            std::string word;
            if (c == '"') {
                // A U&"" name may spell its letters as escapes, so its text does not show which
                // function it means. It is returned at once, quotes included, whether or not "("
                // follows.
                if (start > 0 && sql[start - 1] == '&')
                    return std::string(sql.substr(start, skipQuoted(sql, i, false) - start));
                i = skipQuoted(sql, i, false);
                word = std::string(sql.substr(start + 1, i - start - 2));
            } else {
                while (i < sql.size() && isWordCharacter(sql[i]))
                    ++i;
                word = std::string(sql.substr(start, i - start));
            }
            const size_t after = skipBlanks(sql, i);
            if (after < sql.size() && sql[after] == '(') {
                std::string upper = word;
                for (char& u : upper)
                    u = static_cast<char>(std::toupper(static_cast<unsigned char>(u)));
                // A quoted name is a name, never a keyword.
                if (c == '"' || !mayStandBeforeParenthesis(upper))
                    return word;
            }
        } else {
            ++i;
        }
    }
    return {};
}

bool HasKeyword(std::string_view sql, std::string_view upperWord) {
    bool found = false;
    forEachWord(sql, [&](const std::string& word) {
        // Stopping at the first match keeps a later word from overwriting `found`. The words
        // arrive in upper case, so an `upperWord` with lower-case letters never matches.
        found = word == upperWord;
        return !found;
    });
    return found;
}

bool IsBlankStatement(std::string_view sql) {
    return isBlank(sql);
}

// The first word that equals `reported` without regard to case wins, wherever it stands:
// "fec_proc" with "SELECT Fec_Proc FROM t" gives "Fec_Proc".
std::string ColumnSpelling(std::string_view reported, std::string_view sql) {
    std::string spelled;
    size_t i = 0;
    while (i < sql.size() && spelled.empty()) {
        const char c = sql[i];
        if (c == '\'' || c == '"') {
            i = skipQuoted(sql, i, false);
        } else if (sql.substr(i, 2) == "--" || sql.substr(i, 2) == "/*") {
            i = skipComment(sql, i);
        } else if (isWordStart(c)) {
            const size_t start = i;
            while (i < sql.size() && isWordCharacter(sql[i]))
                ++i;
            const std::string_view word = sql.substr(start, i - start);
            if (EqualsIgnoringCase(word, reported))
                spelled = word;
        } else {
            ++i;
        }
    }
    if (!spelled.empty())
        return spelled;
    return DeclaredColumnName(reported);
}

// `names` has one entry for each parameter, `sources` one for each place. "a = ?2 AND b = ? AND c
// = ?2" becomes "a = $1 AND b = $2 AND c = $3" with sources {2, 3, 2} and three empty names; ":a,
// :b, :a" gives sources {1, 2, 1} and names {a, b}.
PostgresText TranslateForPostgres(std::string_view sql) {
    PostgresText out;
    out.sql.reserve(sql.size() + 8);
    auto numberOf = [&out](const std::string& name) {
        const auto found = std::find(out.names.begin(), out.names.end(), name);
        if (!name.empty() && found != out.names.end())
            return static_cast<size_t>(found - out.names.begin()) + 1;
        out.names.push_back(name);
        return out.names.size();
    };
    size_t i = 0;
    while (i < sql.size()) {
        const char c = sql[i];
        size_t next = i + 1;
        if (c == '\'' || c == '"') {
            // The E must be a word of its own: in LIKE'a\' it belongs to LIKE, so the backslash is
            // an ordinary character and the second quote closes the text.
            const bool escapes = c == '\'' && i > 0 && (sql[i - 1] == 'E' || sql[i - 1] == 'e') &&
                                 (i < 2 || !isWordCharacter(sql[i - 2]));
            next = skipQuoted(sql, i, escapes);
        } else if (sql.substr(i, 2) == "--" || sql.substr(i, 2) == "/*") {
            next = skipComment(sql, i);
        } else if (const size_t tag = dollarTagLength(sql, i)) {
            const size_t end = sql.find(sql.substr(i, tag), i + tag);
            next = end == std::string_view::npos ? sql.size() : end + tag;
        } else if (c == ';') {
            const std::string_view rest = sql.substr(i + 1);
            if (!isBlank(rest))
                out.trailing = rest;
            return out;
        } else if (c == '?') {
            size_t j = i + 1;
            while (j < sql.size() && std::isdigit(static_cast<unsigned char>(sql[j])))
                ++j;
            size_t number = 0;
            if (j > i + 1) {
                number = std::stoul(std::string(sql.substr(i + 1, j - i - 1)));
                // "?5" as the first parameter makes five entries, so that a later "?" becomes
                // number 6. A number no larger than the largest so far adds none.
                if (out.names.size() < number)
                    out.names.resize(number);
            } else {
                out.names.emplace_back();
                number = out.names.size();
            }
            out.sources.push_back(number);
            out.sql += "$" + std::to_string(out.sources.size());
            i = j;
            continue;
        } else if (c == ':' && i + 1 < sql.size() && isWordStart(sql[i + 1]) &&
                   (i == 0 || sql[i - 1] != ':')) {
            // In "x::int" the first ":" is followed by a colon and the second preceded by one, so
            // neither gets here and both are copied. In "[1:2]" a digit follows, which starts no
            // name.
            size_t j = i + 1;
            while (j < sql.size() && isWordCharacter(sql[j]))
                ++j;
            out.sources.push_back(numberOf(std::string(sql.substr(i + 1, j - i - 1))));
            out.sql += "$" + std::to_string(out.sources.size());
            i = j;
            continue;
        } else if (isWordCharacter(c)) {
            while (next < sql.size() && isWordCharacter(sql[next]))
                ++next;
        }
        out.sql.append(sql.substr(i, next - i));
        i = next;
    }
    return out;
}

bool ReadsOnly(std::string_view sql) {
    bool first = true;
    bool reads = false;
    std::string previous;
    forEachWord(sql, [&](const std::string& word) {
        if (first) {
            first = false;
            // A parenthesis is no word, so "(SELECT 1)" passes too; a text without words leaves
            // `reads` false.
            reads = word == "SELECT" || word == "VALUES" || word == "TABLE" || word == "WITH";
            previous = word;
            return reads;
        }
        // INTO counts because SELECT ... INTO makes a table. FOR UPDATE is caught by UPDATE
        // itself; SHARE, NO and KEY may be ordinary names, so they count as a row lock only right
        // after FOR.
        if (word == "INSERT" || word == "UPDATE" || word == "DELETE" || word == "MERGE" ||
            word == "INTO" ||
            (previous == "FOR" && (word == "SHARE" || word == "NO" || word == "KEY"))) {
            reads = false;
            return false;
        }
        previous = word;
        return true;
    });
    return reads;
}

} // namespace qv::server
