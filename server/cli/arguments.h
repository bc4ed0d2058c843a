#pragma once

#include "db/dialect.h"

#include <chrono>
#include <cstdint>
#include <iosfwd>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace qv::server {

/// @brief A command line that is wrong: its message and the command's usage go to standard
/// error, exit code 2.
struct UsageError {
    std::string message;
};

/// @brief A command line read: the command, its options with values and its flags.
struct Arguments {
    std::string command;
    std::map<std::string, std::string> values;
    std::set<std::string> flags;

    /// @throws UsageError when the option is missing or empty.
    const std::string& required(const std::string& name) const;
    /// @brief The option's value; empty when it is not given.
    std::string optional(const std::string& name) const;
};

/// @brief Reads argv[1] as the command and the rest as "--name value" for `valueOptions` and
/// "--name" for `flagOptions`. @throws UsageError for anything else.
Arguments ParseArguments(int argc, char** argv, const std::set<std::string>& valueOptions,
                         const std::set<std::string>& flagOptions);

/// @brief Adds the settings of --config (the command's section) for the `known` options that
/// the command line leaves out. @throws SettingsFileError.
void AddSettingsFile(Arguments& arguments, std::set<std::string> known);

/// @brief "on"/"off" (also yes/no, true/false, 1/0); `fallback` when not given.
/// @throws UsageError for another text.
bool SwitchOption(const Arguments& arguments, const std::string& name, bool fallback);

/// @brief A limit given as a whole number (0 turns it off); `fallback` when not given.
/// @throws UsageError for another text.
uint64_t NumberOption(const Arguments& arguments, const std::string& name, uint64_t fallback);

/// @brief A number of minutes above 0. @throws UsageError for another text.
std::chrono::minutes ParseMinutes(const std::string& name, const std::string& text);

/// @brief Company codes separated by commas. @throws UsageError for another text.
std::vector<int> ParseCompanies(const std::string& list);

/// @brief "DD/MM/YYYY" as stored ("YYYY-MM-DD 00:00:00"). @throws UsageError otherwise.
std::string StoredDateOf(const std::string& text);

/// @brief The password from `variable`, or else a line of standard input (echo off on a
/// terminal, the prompt on `err`; with `confirm`, asked a second time there).
/// @throws UsageError when there is none, std::runtime_error when the two differ.
std::string ReadPassword(const char* variable, std::ostream& err, bool confirm = true);

/// @brief Opens a database that init-demo made, creating the tables added since: a missing
/// or empty file, or another program's database, is refused naming the path and init-demo.
/// @throws std::runtime_error (a failure, not a usage error); ServerError when it cannot be
/// opened.
std::unique_ptr<Connection> OpenExistingDatabase(const std::string& path);

} // namespace qv::server
