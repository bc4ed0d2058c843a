#pragma once

#include "generation/sap_format.h"

#include <optional>
#include <string>
#include <vector>

namespace qv::server {

class Connection;

/// @brief What a company's SAP system expects of the interface files (a row of NM_SAPCF).
struct SapSettings {
    std::string companyCode; ///< BUKRS, at most 4 characters
    std::string currency = "COP";
    std::string documentType = "NO";
    std::string clearingAccount; ///< empty: none, so documents over 999 lines are refused
    int accountLength = 10;
    std::vector<std::string> costPrefixes = {"5", "7"};
    std::string dateFormat = "yyyymmdd";
    TextEncoding encoding = TextEncoding::Utf8;

    bool operator==(const SapSettings&) const = default;
};

/// @brief The longest cost centre SAP takes (KOSTL).
inline constexpr size_t kCostCentreLength = 10;

/// @brief Why settings cannot be used: the NM_SAPCF column at fault and the reason.
struct SettingsProblem {
    const char* column;
    const char* reason;
};

/// @brief The first problem of the settings, or empty when they can be used.
std::optional<SettingsProblem> ProblemOfSettings(const SapSettings& settings);

/// @brief "5,7" read as prefixes: items trimmed, empty ones dropped.
std::vector<std::string> ParseCostPrefixes(std::string_view list);
std::string JoinCostPrefixes(const std::vector<std::string>& prefixes);

/// @brief The stored settings of a company, or empty when it has none.
/// @throws ServerError (FailedPrecondition, Spanish) for stored values that cannot be used,
/// (Internal) for a database failure.
std::optional<SapSettings> LoadSapSettings(Connection& db, int company);

/// @brief Stores (creates or replaces) the settings of a company; `user` goes into the audit
/// columns. @throws ServerError (InvalidArgument, English) for settings that cannot be used.
void SaveSapSettings(Connection& db, int company, const SapSettings& settings,
                     const std::string& user);

} // namespace qv::server
