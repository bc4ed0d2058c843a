/*
 * Turns a command's company option into a checked number and, as a separate step that needs a
 * connection, confirms that GN_EMPRE has it.
 */
#include "db/company_option.h"

#include "base/option_text.h"
#include "base/server_error.h"
#include "db/dialect.h"

#include <charconv>

namespace qv::server {

std::optional<int> CompanyCodeOf(std::string_view text) {
    int company = 0;
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), company);
    // The whole text must be digits in range: "12" gives 12, while "12a" stops early, " 12" does
    // not parse and "32768" is too large.
    if (ec != std::errc() || ptr != text.data() + text.size() || company < 1 || company > 32767)
        return std::nullopt;
    return company;
}

int CompanyOption(const std::map<std::string, std::string>& values) {
    const auto it = values.find("company");
    if (it == values.end() || it->second.empty())
        ThrowInvalid(MissingOptionText("company"));
    const auto company = CompanyCodeOf(it->second);
    if (!company)
        ThrowInvalid(CompanyCodeText(it->second));
    return *company;
}

void RequireCompany(Connection& db, int company) {
    if (QueryRow(db, "SELECT 1 FROM GN_EMPRE WHERE COD_EMPR = ?1", {int64_t{company}}).empty())
        ThrowInvalid(NoSuchCompanyText(company));
}

} // namespace qv::server
