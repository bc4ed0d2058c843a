#pragma once

#include <iosfwd>
#include <map>
#include <set>
#include <string>

namespace qv::server {

class Connection;

/// @brief The options of the "sap-settings" command besides --db: "company" (required) and
/// one per setting: "bukrs", "currency", "document-type", "clearing-account" (empty for
/// none), "account-length", "cost-prefixes" ("5,7"), "date-format", "encoding" ("UTF-8" or
/// "ISO-8859-1").
const std::set<std::string>& SapSettingsCommandOptions();

/// @brief The "sap-settings" command: changes the settings a company is given options for
/// (a company without settings needs "bukrs" to get them, the rest taking their defaults),
/// then prints the company's settings to `out`. `values` maps option names, without "--",
/// to their values. Returns the exit code, 0.
/// @throws ServerError (InvalidArgument, English) for a missing or unknown option, a value
/// that cannot be used or a company that does not exist.
int RunSapSettingsCommand(Connection& db, const std::map<std::string, std::string>& values,
                          std::ostream& out);

} // namespace qv::server
