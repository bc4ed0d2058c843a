/*
 * Decides whether a client's SQL text may run and narrows it to the rows of the caller's
 * companies. ConfineClientQuery works on the text alone and yields the SQL together with its read
 * rules. PrepareConfined then puts those rules on the connection before preparing, and checks what
 * only a prepared statement can tell: leftover text and writes. The text checks share small
 * scanners that step over blanks, comments and quoted runs.
 */
#include "db/confinement.h"

#include "base/random_text.h"
#include "base/server_error.h"
#include "base/text.h"

#include <cctype>

namespace qv::server {
namespace {

// Returns a suffix of `text`, so a caller can get the skipped length from the difference in sizes.
// The loop repeats because blanks and comments may alternate; an unclosed comment swallows the
// rest.
std::string_view skipBlanksAndComments(std::string_view text) {
    for (;;) {
        while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
            text.remove_prefix(1);
        if (text.substr(0, 2) == "--") {
            const size_t end = text.find('\n');
            text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        } else if (text.substr(0, 2) == "/*") {
            const size_t end = text.find("*/", 2);
            text = end == std::string_view::npos ? std::string_view() : text.substr(end + 2);
        } else {
            return text;
        }
    }
}

bool isWordCharacter(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

std::string secretName() {
    return "qv_" + RandomHex(16);
}

std::string companyList(const std::vector<int>& companies) {
    // "IN (NULL)" matches no row, so a caller without companies sees an empty table, and the SQL
    // stays valid where an empty list would not be.
    if (companies.empty())
        return "NULL";
    std::string list;
    for (const int code : companies) {
        if (!list.empty())
            list += ", ";
        list += std::to_string(code);
    }
    return list;
}

// Skips a quoted run that starts at `i` (quote `open`, closed by `close`, doubled to escape).
size_t skipQuoted(std::string_view text, size_t i, char close) {
    for (++i; i < text.size(); ++i) {
        if (text[i] != close)
            continue;
        // A doubled quote is content: 'a''b' is one run. Brackets have no such escape, so the
        // first "]" ends them. The result is the index after the closing quote, or the text's size
        // when the run never closes.
        if (i + 1 < text.size() && text[i + 1] == close && close != ']') {
            ++i;
            continue;
        }
        return i + 1;
    }
    return text.size();
}

bool isSchemaName(std::string_view identifier) {
    return EqualsIgnoringCase(identifier, "main") || EqualsIgnoringCase(identifier, "temp") ||
           EqualsIgnoringCase(identifier, "temporary");
}

std::string_view unquoted(std::string_view token) {
    if (token.size() >= 2 && (token.front() == '"' || token.front() == '`' ||
                              token.front() == '[' || token.front() == '\''))
        return token.substr(1, token.size() - 2);
    return token;
}

[[noreturn]] void deny(const std::string& reason) {
    throw ServerError(ErrorCode::PermissionDenied, "Consulta denegada: " + reason);
}

} // namespace

bool NamesASchema(std::string_view text) {
    bool afterSchemaName = false;
    size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (std::isspace(static_cast<unsigned char>(c))) {
            ++i;
        } else if (text.substr(i, 2) == "--" || text.substr(i, 2) == "/*") {
            i = text.size() - skipBlanksAndComments(text.substr(i)).size();
        } else if (c == '\'' || c == '"' || c == '`' || c == '[') {
            // SQLite takes a quoted string where a name is expected, so 'main'. is a schema too.
            const size_t end = skipQuoted(text, i, c == '[' ? ']' : c);
            afterSchemaName = isSchemaName(unquoted(text.substr(i, end - i)));
            i = end;
        } else if (isWordCharacter(c) || static_cast<unsigned char>(c) >= 0x80) {
            // Bytes from 0x80 up count as part of a word, so a name such as "ñmain" is read whole
            // and its tail is not mistaken for a schema.
            const size_t start = i;
            while (i < text.size() &&
                   (isWordCharacter(text[i]) || static_cast<unsigned char>(text[i]) >= 0x80))
                ++i;
            afterSchemaName = isSchemaName(text.substr(start, i - start));
        } else {
            if (c == '.' && afterSchemaName)
                return true;
            // Other punctuation breaks the pairing: in "main, x.y" the comma clears the bit and
            // the later dot follows an ordinary name.
            afterSchemaName = false;
            ++i;
        }
    }
    return false;
}

bool StartsWithSelect(std::string_view text) {
    const std::string_view rest = skipBlanksAndComments(text);
    if (rest.size() < 6)
        return false;
    for (size_t i = 0; i < 6; ++i) {
        if (std::toupper(static_cast<unsigned char>(rest[i])) != "SELECT"[i])
            return false;
    }
    // The word must end here: "SELECT*" and a bare "SELECT" pass, "SELECTED" does not.
    return rest.size() == 6 || !isWordCharacter(rest[6]);
}

ConfinedQuery ConfineClientQuery(std::string_view clientText, const ServedTables& served,
                                 const std::vector<int>& companies, const std::string& mainSchema) {
    // Checked first, so the scans below run only over text of bounded length.
    if (clientText.size() > kMaxClientTextBytes)
        throw ServerError(ErrorCode::ResourceExhausted, "El texto de la consulta tiene más de " +
                                                            SizeText(kMaxClientTextBytes) +
                                                            ", el máximo que admite el servidor");
    if (!StartsWithSelect(clientText))
        deny("el texto de la consulta debe empezar por SELECT");
    if (NamesASchema(clientText))
        deny("la consulta no puede nombrar esquemas (main, temp)");
    ConfinedQuery query;
    query.rules.tables = served.tables;
    // Without a company filter the text runs unchanged and `onlyWithin` stays empty, leaving the
    // table list as the only rule. The empty-list test also protects front() below.
    if (!served.byCompany || served.tables.empty()) {
        query.sql = clientText;
        return query;
    }
    const std::string& table = served.tables.front();
    query.rules.onlyWithin = secretName();
    query.rules.companies = companies;
    // The inner table carries its schema so that it means the real table and not the expression of
    // the same name declared next. The client text follows directly, which is why it has to open
    // with SELECT: a second WITH would not parse there.
    query.sql = "WITH " + query.rules.onlyWithin + " AS (SELECT * FROM " + mainSchema + "." +
                table + " WHERE COD_EMPR IN (" + companyList(companies) + ")), " + table +
                " AS (SELECT * FROM " + query.rules.onlyWithin + ")\n";
    query.sql += clientText;
    return query;
}

std::unique_ptr<Statement> PrepareConfined(Connection& db, const ConfinedQuery& query,
                                           std::unique_ptr<ReadGuard>& guard) {
    // The guard must be in place before prepare, as it covers only statements prepared from then
    // on. It goes to the caller's variable so that it still holds while the returned statement is
    // stepped.
    guard = db.guardReads(query.rules);
    auto statement = db.prepare(query.sql);
    if (!statement->trailingText().empty())
        deny("solo se admite una sentencia");
    if (!statement->isReadOnly())
        deny("la consulta solo puede leer");
    return statement;
}

} // namespace qv::server
