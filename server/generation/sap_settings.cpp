/*
 * Turns one company's row of NM_SAPCF into checked settings and writes such settings back. Loading
 * and saving go through the same check, ProblemOfSettings, which names the first column at fault
 * and a reason; loading puts the column in its error, saving the reason. The list of cost prefixes
 * is held as a vector in memory and as one comma-separated text in the table, with a parser and a
 * joiner to convert between them.
 */
#include "generation/sap_settings.h"

#include "base/server_error.h"
#include "base/text.h"
#include "core/timestamptext.h"
#include "db/dialect.h"

#include <charconv>

namespace qv::server {
namespace {

constexpr int kLongestAccount = 10; // NEWKO, and CTA_COMP's column size

bool isWithin(const std::string& text, size_t characters) {
    return CharacterCount(text) <= characters;
}

// The whole text must be the number: "10" gives 10, while an empty text, "10x" or " 10" gives
// nothing, since from_chars skips no leading space and the end pointer must reach the end.
std::optional<int> parseLength(const std::string& text) {
    int value = 0;
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || ptr != text.data() + text.size())
        return std::nullopt;
    return value;
}

// The indexes follow the column order of the SELECT in LoadSapSettings, so the two must change
// together.
SapSettings settingsOfRow(const std::vector<SqlValue>& row, int company) {
    SapSettings settings;
    settings.companyCode = Trimmed(TextOf(row[0]));
    settings.currency = Trimmed(TextOf(row[1]));
    settings.documentType = Trimmed(TextOf(row[2]));
    settings.clearingAccount = Trimmed(TextOf(row[3]));
    const auto length = parseLength(TextOf(row[4]));
    // An unreadable length becomes 0, which is outside 1 to 10, so the check below reports it as
    // LON_CUEN.
    settings.accountLength = length.value_or(0);
    settings.costPrefixes = ParseCostPrefixes(TextOf(row[5]));
    settings.dateFormat = Trimmed(TextOf(row[6]));
    const auto encoding = EncodingOfName(Trimmed(TextOf(row[7])));
    const char* badColumn = nullptr;
    if (!encoding)
        badColumn = "COD_TEXT";
    else if (const auto problem = ProblemOfSettings(settings))
        badColumn = problem->column;
    if (badColumn)
        throw ServerError(ErrorCode::FailedPrecondition,
                          "La configuración SAP de la empresa " + std::to_string(company) +
                              " no se puede usar: el valor de " + badColumn +
                              " en NM_SAPCF no es válido");
    // Read only here, because an unknown encoding name has already thrown above.
    settings.encoding = *encoding;
    return settings;
}

} // namespace

// Items are trimmed and empty ones dropped: "51, ,52," gives "51" and "52". Order and duplicates
// are kept.
std::vector<std::string> ParseCostPrefixes(std::string_view list) {
    std::vector<std::string> prefixes;
    while (!list.empty()) {
        const size_t comma = list.find(',');
        const std::string_view item = Trimmed(list.substr(0, comma));
        if (!item.empty())
            prefixes.emplace_back(item);
        // Without the test for npos, adding 1 would wrap to 0 and the last item would be read
        // forever.
        list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
    }
    return prefixes;
}

std::string JoinCostPrefixes(const std::vector<std::string>& prefixes) {
    std::string list;
    for (const std::string& prefix : prefixes)
        list += (list.empty() ? "" : ",") + prefix;
    return list;
}

std::optional<SettingsProblem> ProblemOfSettings(const SapSettings& s) {
    if (s.companyCode.empty() || !isWithin(s.companyCode, 4))
        return SettingsProblem{"BUKRS", "el código de la empresa debe tener de 1 a 4 caracteres"};
    if (s.currency.empty() || !isWithin(s.currency, 5))
        return SettingsProblem{"WAERS", "la moneda debe tener de 1 a 5 caracteres"};
    if (s.documentType.empty() || !isWithin(s.documentType, 2))
        return SettingsProblem{"BLART", "la clase de documento debe tener 1 o 2 caracteres"};
    if (s.accountLength < 1 || s.accountLength > kLongestAccount)
        return SettingsProblem{"LON_CUEN", "la longitud de cuenta debe estar entre 1 y 10"};
    // Comes after the range check on accountLength, since a negative length cast to size_t would
    // let any account through. An empty account passes, as it is optional.
    if (!isWithin(s.clearingAccount, static_cast<size_t>(s.accountLength)))
        return SettingsProblem{"CTA_COMP",
                               "la cuenta de compensación es más larga que la longitud de cuenta"};
    // The limit applies to the joined text, commas included: "51,52,53" takes 8 of the 20.
    if (JoinCostPrefixes(s.costPrefixes).size() > 20)
        return SettingsProblem{"PRE_CCOS", "los prefijos de costo ocupan más de 20 caracteres"};
    if (!IsValidDatePattern(s.dateFormat) || s.dateFormat.size() > 10)
        return SettingsProblem{"FMT_FECH",
                               "el formato de fecha debe usar yyyy o yy, mm y dd con los "
                               "separadores . - / o un espacio, en 10 caracteres como máximo"};
    return std::nullopt;
}

// A company without a row gives nullopt, while a row with an unusable value throws
// FailedPrecondition.
std::optional<SapSettings> LoadSapSettings(Connection& db, int company) {
    const auto row = QueryRow(db,
                              "SELECT BUKRS, WAERS, BLART, CTA_COMP, LON_CUEN, PRE_CCOS, "
                              "FMT_FECH, COD_TEXT FROM NM_SAPCF WHERE COD_EMPR = ?1",
                              {int64_t{company}});
    if (row.empty())
        return std::nullopt;
    return settingsOfRow(row, company);
}

void SaveSapSettings(Connection& db, int company, const SapSettings& settings,
                     const std::string& user) {
    if (const auto problem = ProblemOfSettings(settings))
        ThrowInvalid(problem->reason);
    // A missing clearing account is stored as NULL, not as an empty text.
    const auto clearing =
        settings.clearingAccount.empty() ? SqlValue() : SqlValue(settings.clearingAccount);
    // The old row is deleted and the new one inserted under one commit, so a company's settings
    // are replaced whole, whether or not it had a row before.
    Transaction transaction(db);
    Execute(db, "DELETE FROM NM_SAPCF WHERE COD_EMPR = ?1", {int64_t{company}});
    Execute(db,
            "INSERT INTO NM_SAPCF (COD_EMPR, BUKRS, WAERS, BLART, CTA_COMP, LON_CUEN, PRE_CCOS, "
            "FMT_FECH, COD_TEXT, ACT_USUA, ACT_HORA, ACT_ESTA) "
            "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, 'M')",
            {int64_t{company}, settings.companyCode, settings.currency, settings.documentType,
             clearing, int64_t{settings.accountLength}, JoinCostPrefixes(settings.costPrefixes),
             settings.dateFormat, std::string(NameOfEncoding(settings.encoding)), user,
             FormatTimestamp(LocalNow())});
    transaction.commit();
}

} // namespace qv::server
