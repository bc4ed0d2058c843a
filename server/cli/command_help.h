#pragma once

#include <set>
#include <string>
#include <vector>

namespace qv::server {

/// @brief One option of a command, as its help and the manual describe it.
struct OptionHelp {
    std::string name;     ///< without its dashes: "db"
    std::string value;    ///< what it takes ("FILE"); empty for a flag
    std::string meaning;  ///< one or two sentences
    std::string fallback; ///< the default as the help shows it; empty: none
    bool required = false;
};

/// @brief One command of qvorpane-server: what it does and the options it takes. The parser
/// takes exactly these options, and the help, the usage errors and the manual page are all
/// written from them.
struct CommandHelp {
    std::string name;
    std::string summary; ///< a line for the list of commands
    std::string description;
    std::vector<OptionHelp> options;
    std::string exitStatus; ///< how its exit code differs from the program's; empty: not
};

/// @brief Every command, in the order the help lists them.
const std::vector<CommandHelp>& Commands();

/// @brief The command of that name; nullptr for none.
const CommandHelp* FindCommand(const std::string& name);

/// @brief The names of the command's options that take a value, or of its flags.
std::set<std::string> ValueOptions(const CommandHelp& command);
std::set<std::string> FlagOptions(const CommandHelp& command);

/// @brief The synopsis of a command ("usage: qvorpane-server runs --db FILE [--company N]
/// ..."), wrapped to 80 columns, and where to read more: what a usage error prints.
std::string CommandUsage(const CommandHelp& command);

/// @brief COMMAND --help: the synopsis, what it does, each option with its meaning and its
/// default, and its exit status where it has its own.
std::string CommandHelpText(const CommandHelp& command);

/// @brief --help: the commands with their summaries, the options every command shares, the
/// environment, the files and the exit status.
std::string ProgramHelpText();

/// @brief The manual page qvorpane-server(8) in roff (man(7)), from the same texts as the
/// help, with the given date ("2024-03-31") and version.
std::string ManualPage(const std::string& date, const std::string& version);

/// @brief The exit codes of the program: 0 done, 1 it failed, 2 a usage error.
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

} // namespace qv::server
