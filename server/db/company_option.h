#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace qv::server {

class Connection;

/// @brief A company code written as a whole number from 1 to 32767; empty for anything else.
std::optional<int> CompanyCodeOf(std::string_view text);

/// @brief The company of a command's options (`values` maps option names without "--").
/// @throws ServerError (InvalidArgument, English) "missing --company", or "--company must be
/// a company code from 1 to 32767: '<text>'".
int CompanyOption(const std::map<std::string, std::string>& values);

/// @brief Refuses a company the database does not hold.
/// @throws ServerError (InvalidArgument, English) "company <n> does not exist".
void RequireCompany(Connection& db, int company);

} // namespace qv::server
