/*
 * Applies command-line options to a company's SAP settings and prints the outcome. The command
 * loads the stored row or starts from the defaults, overlays the given options one by one in
 * memory, saves once if there were any, and prints the same in-memory settings. A value that
 * cannot be parsed throws before the save, so a failed command stores none of its options.
 */
#include "generation/sap_settings_command.h"

#include "base/option_text.h"
#include "base/server_error.h"
#include "base/text.h"
#include "db/company_option.h"
#include "db/dialect.h"
#include "generation/sap_settings.h"

#include <charconv>
#include <ostream>

namespace qv::server {
namespace {

constexpr const char* kAuditUser = "QVSERVER";

// The whole text must be a number: "10" gives 10, while "10x" stops at the x, and "" or a value
// too big for an int sets an error code. No range is checked here.
int lengthOf(const std::string& text) {
    int length = 0;
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), length);
    if (ec != std::errc() || ptr != text.data() + text.size())
        ThrowInvalid("--account-length debe ser un número: '" + text + "'");
    return length;
}

// Applies one option to the settings.
void apply(SapSettings& s, const std::string& option, const std::string& value) {
    const std::string trimmed(Trimmed(value));
    if (option == "bukrs")
        s.companyCode = trimmed;
    else if (option == "currency")
        s.currency = trimmed;
    else if (option == "document-type")
        s.documentType = trimmed;
    else if (option == "clearing-account")
        s.clearingAccount = trimmed;
    else if (option == "account-length")
        s.accountLength = lengthOf(trimmed);
    else if (option == "cost-prefixes")
        s.costPrefixes = ParseCostPrefixes(trimmed);
    else if (option == "date-format")
        s.dateFormat = trimmed;
    else if (option == "encoding") {
        const auto encoding = EncodingOfName(trimmed);
        if (!encoding)
            ThrowInvalid("--encoding debe ser UTF-8 o ISO-8859-1: '" + value + "'");
        s.encoding = *encoding;
    } else {
        ThrowInvalid(UnknownOptionText(option, "sap-settings"));
    }
}

void print(std::ostream& out, int company, const SapSettings& s) {
    out << "Configuración SAP de la empresa " << company << ":\n"
        << "  bukrs             " << s.companyCode << '\n'
        << "  currency          " << s.currency << '\n'
        << "  document-type     " << s.documentType << '\n'
        << "  clearing-account  " << (s.clearingAccount.empty() ? "(ninguna)" : s.clearingAccount)
        << '\n'
        << "  account-length    " << s.accountLength << '\n'
        << "  cost-prefixes     " << JoinCostPrefixes(s.costPrefixes) << '\n'
        << "  date-format       " << s.dateFormat << '\n'
        << "  encoding          " << NameOfEncoding(s.encoding) << '\n';
}

} // namespace

// These names must match the branches of apply(): a name listed here without a branch there ends
// as an unknown option.
const std::set<std::string>& SapSettingsCommandOptions() {
    static const std::set<std::string> options = {
        "company",        "bukrs",         "currency",    "document-type", "clearing-account",
        "account-length", "cost-prefixes", "date-format", "encoding"};
    return options;
}

int RunSapSettingsCommand(Connection& db, const std::map<std::string, std::string>& values,
                          std::ostream& out) {
    const int company = CompanyOption(values);
    RequireCompany(db, company);
    const auto stored = LoadSapSettings(db, company);
    SapSettings settings = stored.value_or(SapSettings{});
    bool changed = false;
    // The map yields options in alphabetical order, which has no effect because each one sets a
    // different field.
    for (const auto& [option, value] : values) {
        if (option == "company" || option == "db")
            continue;
        apply(settings, option, value);
        changed = true;
    }
    // Without a stored row, --currency alone is an error, but no options at all is a plain query
    // answered with a hint and exit code 0.
    if (!stored && !values.count("bukrs")) {
        if (changed)
            ThrowInvalid("la empresa " + std::to_string(company) +
                         " aún no tiene configuración SAP: dé --bukrs para crearla");
        out << "La empresa " << company
            << " no tiene configuración SAP; créela con --bukrs CÓDIGO.\n";
        return 0;
    }
    // A call that only displays writes nothing, so the audit columns keep their last real change.
    if (changed)
        SaveSapSettings(db, company, settings, kAuditUser);
    print(out, company, settings);
    return 0;
}

} // namespace qv::server
