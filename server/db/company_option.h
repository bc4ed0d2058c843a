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
/// @throws ServerError (InvalidArgument) "falta --company", or "--company debe ser un código
/// de empresa de 1 a 32767: '<text>'".
int CompanyOption(const std::map<std::string, std::string>& values);

/// @brief Refuses a company the database does not hold.
/// @throws ServerError (InvalidArgument) "la empresa <n> no existe".
void RequireCompany(Connection& db, int company);

} // namespace qv::server
