#include "cli/cli.h"

#include "cli/arguments.h"
#include "cli/company_command.h"
#include "cli/confine_command.h"
#include "cli/generate_command.h"
#include "cli/runs_command.h"
#include "cli/serve_command.h"
#include "cli/settings_file.h"
#include "cli/user_commands.h"
#include "db/company_option.h"
#include "generation/sap_settings_command.h"

#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <unistd.h>

namespace qv::server {
namespace {

constexpr const char* kUsage =
    "usage:\n"
    "  qvorpane-server serve --db FILE --listen HOST:PORT --output DIR [--config FILE]\n"
    "      [--tls-cert FILE --tls-key FILE]"
    " [--dcom-clsid GUID] [--net-guid GUID] [--public-key-token HEX]\n"
    "      [--idle-minutes N]"
    " [--output-retention-days N]   (default 7)\n"
    "      [--statement-time-limit SECONDS] [--calls-per-session N] [--calls-per-user N]\n"
    "      [--stalled-stream-limit SECONDS] [--document-lines N]\n"
    "      [--stop-grace SECONDS]   (default 5) [--log-level debug|info|warning|error]\n"
    "      [--reflection on|off]   (default off)\n"
    "      [--database-connections N]   (default 0: twice the processor cores, at least 8)\n"
    "      the [serve] section of --config holds the same settings (db = FILE, ...);\n"
    "      options given on the command line win\n"
    "  qvorpane-server init-demo --db FILE [--public-folder DIR] [--force]\n"
    "  qvorpane-server confine-readers --db URI --server-role ROLE   (as a superuser)\n"
    "  qvorpane-server add-user --db FILE --user CODE --name NAME --type TYPE"
    " --companies 1,2\n"
    "  qvorpane-server set-password --db FILE --user CODE\n"
    "  qvorpane-server unlock --db FILE --user CODE\n"
    "  qvorpane-server sap-settings --db FILE --company N [--bukrs X] [--currency X]\n"
    "      [--document-type X] [--clearing-account X] [--account-length N]\n"
    "      [--cost-prefixes 5,7] [--date-format yyyymmdd] [--encoding UTF-8|ISO-8859-1]\n"
    "  qvorpane-server runs --db FILE [--company N] [--date DD/MM/YYYY]\n"
    "  qvorpane-server company --db FILE --company N [--public-folder DIR] [--use-rftp S|N]\n"
    "  qvorpane-server generate --db FILE --company N --date DD/MM/YYYY --sap-user U"
    " --user CODE\n"
    "      [--check-only] [--deliver-to DIR] [--replace] [--report-pdf FILE]\n"
    "      exit code 0: every document passed, 1: some were rejected, 2: nothing generated\n"
    "  qvorpane-server --help | --version | COMMAND --help\n"
    "Passwords are read from QV_PASSWORD (init-demo: QV_DEMO_PASSWORD) or standard input.\n"
    "FILE may also be a PostgreSQL URI (postgresql://USER@HOST/DATABASE); its password comes\n"
    "from PGPASSWORD, the password file (PGPASSFILE) or the service file, never the URI.\n";

int run(int argc, char** argv, std::ostream& out, std::ostream& err) {
    const std::string command = argv[1];
    if (command == "serve") {
        Arguments arguments = ParseArguments(argc, argv, ServeCommandOptions(), {});
        AddSettingsFile(arguments, ServeCommandOptions());
        return RunServeCommand(arguments, out);
    }
    if (command == "init-demo")
        return RunInitDemoCommand(ParseArguments(argc, argv, {"db", "public-folder"}, {"force"}),
                                  out, err);
    if (command == "confine-readers")
        return RunConfineReadersCommand(ParseArguments(argc, argv, {"db", "server-role"}, {}), out);
    if (command == "add-user")
        return RunAddUserCommand(
            ParseArguments(argc, argv, {"db", "user", "name", "type", "companies"}, {}), out, err);
    if (command == "set-password")
        return RunSetPasswordCommand(ParseArguments(argc, argv, {"db", "user"}, {}), out, err);
    if (command == "unlock")
        return RunUnlockCommand(ParseArguments(argc, argv, {"db", "user"}, {}), out);
    if (command == "runs")
        return RunRunsCommand(ParseArguments(argc, argv, {"db", "company", "date"}, {}), out);
    if (command == "sap-settings") {
        std::set<std::string> options = SapSettingsCommandOptions();
        options.insert("db");
        Arguments arguments = ParseArguments(argc, argv, options, {});
        auto db = OpenExistingDatabase(arguments.required("db"));
        std::map<std::string, std::string> values = arguments.values;
        values.erase("db");
        return RunSapSettingsCommand(*db, values, out);
    }
    if (command == "generate") {
        const Arguments arguments = ParseArguments(
            argc, argv, {"db", "company", "date", "sap-user", "user", "deliver-to", "report-pdf"},
            {"check-only", "replace"});
        GenerateCommand generate;
        generate.databasePath = arguments.required("db");
        const auto db = OpenExistingDatabase(generate.databasePath);
        const auto company = CompanyCodeOf(arguments.required("company"));
        if (!company)
            throw UsageError{"--company must be a company code: '" + arguments.required("company") +
                             "'"};
        generate.company = *company;
        generate.processDate = StoredDateOf(arguments.required("date"));
        generate.sapUser = arguments.required("sap-user");
        generate.user = arguments.required("user");
        generate.checkOnly = arguments.flags.count("check-only") > 0;
        generate.replace = arguments.flags.count("replace") > 0;
        generate.deliverTo = arguments.optional("deliver-to");
        generate.reportPdf = arguments.optional("report-pdf");
        return RunGenerateCommand(generate, *db, out, err, isatty(STDERR_FILENO) == 1);
    }
    if (command == "company") {
        std::set<std::string> options = CompanyCommandOptions();
        options.insert("db");
        const Arguments arguments = ParseArguments(argc, argv, options, {});
        auto db = OpenExistingDatabase(arguments.required("db"));
        std::map<std::string, std::string> values = arguments.values;
        values.erase("db");
        return RunCompanyCommand(*db, values, out);
    }
    throw UsageError{"unknown command '" + command + "'"};
}

bool isHelp(const std::string& word) {
    return word == "--help" || word == "-h";
}

// The usage of one command: its lines of kUsage, and the notes below them for a command that
// reads a password; empty for a command that kUsage does not list.
std::string commandUsage(const std::string& command) {
    const std::string opening = "  qvorpane-server " + command + " ";
    std::string lines, notes;
    bool inCommand = false;
    std::istringstream usage(kUsage);
    for (std::string line; std::getline(usage, line);) {
        if (line.rfind("  qvorpane-server ", 0) == 0) {
            inCommand = line.rfind(opening, 0) == 0;
            if (inCommand)
                lines += line + '\n';
        } else if (line.rfind("      ", 0) == 0) {
            if (inCommand)
                lines += line + '\n';
        } else if (line != "usage:") {
            notes += line + '\n';
        }
    }
    if (lines.empty())
        return {};
    const bool readsPassword =
        command == "init-demo" || command == "add-user" || command == "set-password";
    return "usage:\n" + lines + (readsPassword ? notes : std::string());
}

// --help and --version answer before anything else is looked at.
std::optional<int> answerHelpOrVersion(int argc, char** argv, std::ostream& out) {
    const std::string first = argv[1];
    if (isHelp(first)) {
        out << kUsage;
        return 0;
    }
    if (first == "--version") {
        out << "qvorpane-server " << QV_VERSION << '\n';
        return 0;
    }
    for (int i = 2; i < argc; ++i) {
        if (!isHelp(argv[i]))
            continue;
        const std::string usage = commandUsage(first);
        if (usage.empty())
            throw UsageError{"unknown command '" + first + "'"};
        out << usage;
        return 0;
    }
    return std::nullopt;
}

} // namespace

int RunCommandLine(int argc, char** argv, std::ostream& out, std::ostream& err) {
    if (argc < 2) {
        err << kUsage;
        return 2;
    }
    try {
        if (const auto answered = answerHelpOrVersion(argc, argv, out))
            return *answered;
        return run(argc, argv, out, err);
    } catch (const UsageError& error) {
        err << "qvorpane-server: " << error.message << '\n' << kUsage;
        return 2;
    } catch (const SettingsFileError& error) {
        err << "qvorpane-server: " << error.what() << '\n';
        return 2;
    } catch (const std::exception& error) {
        err << "qvorpane-server: " << error.what() << '\n';
        return 1;
    }
}

} // namespace qv::server
