#pragma once

#include <iosfwd>
#include <set>
#include <string>

namespace qv::server {

struct Arguments;

/// @brief The options serve takes (also from the [serve] section of --config).
const std::set<std::string>& ServeCommandOptions();

/// @brief serve: listens until SIGINT or SIGTERM, then gives running calls the stop grace.
/// Returns the exit code. @throws UsageError, ServerError.
int RunServeCommand(const Arguments& arguments, std::ostream& out);

} // namespace qv::server
