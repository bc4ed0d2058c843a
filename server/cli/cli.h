#pragma once

#include <iosfwd>

namespace qv::server {

/// @brief Runs the command line of qvorpane-server:
///   serve [--config F] --db F --listen HOST:PORT --output DIR [--tls-cert F --tls-key F]
///     (the [serve] section of the --config ini file gives any option the line leaves out)
///   init-demo --db F [--public-folder DIR] [--force]
///   confine-readers --db URI --server-role ROLE (a superuser, once for each database)
///   add-user --db F --user U --name N --type T --companies 1,2
///   set-password --db F --user U
///   runs --db F [--company N] [--date DD/MM/YYYY]
///   sap-settings --db F --company N [...], company --db F --company N [...]
///   generate --db F --company N --date DD/MM/YYYY --sap-user U --user CODE [--check-only]
///     [--report-pdf FILE]
///     [--deliver-to DIR] [--replace] (exit code: the run's result)
///   --help, --version, COMMAND --help (printed to `out`, exit code 0)
/// Passwords come from QV_PASSWORD (QV_DEMO_PASSWORD for init-demo) or standard input,
/// never from the command line. Returns the process exit code; messages go to `out` and
/// `err`.
int RunCommandLine(int argc, char** argv, std::ostream& out, std::ostream& err);

} // namespace qv::server
