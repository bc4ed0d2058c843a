#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qv::server {

class Connection;

/// @brief The code of program `code` as the program master GN_PROGR holds it (matched
/// trimmed and ignoring case), or empty when the master has no such program.
std::optional<std::string> FindProgram(Connection& db, std::string_view code);

} // namespace qv::server
