#pragma once

#include <iosfwd>
#include <map>
#include <set>
#include <string>

namespace qv::server {

class Connection;

/// @brief The options of the "company" command besides --db: "company" (required),
/// "public-folder" (ARC_PHAT: an absolute folder, or empty for none) and "use-rftp"
/// (USA_RFTP: "S" when the files are not copied into the public folder, "N" when they are).
const std::set<std::string>& CompanyCommandOptions();

/// @brief The "company" command: changes the delivery row of a company (GN_PAKAC) by the
/// options given, creating it when the company has none ("use-rftp" then defaults to "N"),
/// and prints the row to `out`. `values` maps option names, without "--", to their values.
/// Returns the exit code, 0.
/// @throws ServerError (InvalidArgument, English) for a missing company option, a value that
/// cannot be used or a company that does not exist.
int RunCompanyCommand(Connection& db, const std::map<std::string, std::string>& values,
                      std::ostream& out);

} // namespace qv::server
