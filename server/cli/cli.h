#pragma once

#include <iosfwd>

namespace qv::server {

/// @brief Runs the command line of qvorpane-server: the commands and options of
/// Commands() (cli/command_help.h), `--help`, `--version` and `COMMAND --help` (printed to
/// `out`, exit code 0). A usage error prints its message and its command's usage to `err`
/// (exit code 2); a failure its message (exit code 1); generate exits with its run's result,
/// and 2 for anything that stopped it before the run. Under the journal the messages carry
/// an error's priority. Passwords come from QV_PASSWORD (QV_DEMO_PASSWORD for init-demo) or
/// standard input, never from the command line. Returns the process exit code.
int RunCommandLine(int argc, char** argv, std::ostream& out, std::ostream& err);

} // namespace qv::server
