#pragma once

#include <iosfwd>

namespace qv::server {

struct Arguments;

/// @brief runs --db F [--company N] [--date DD/MM/YYYY]: the journal's runs as a table, the
/// files and their SHA-256 below each. Returns the exit code. @throws UsageError, ServerError.
int RunRunsCommand(const Arguments& arguments, std::ostream& out);

} // namespace qv::server
