/*
 * Takes the program from its command line to an exit code. RunCommandLine answers help and version
 * requests itself, looks the command up and passes it to run, which parses the options, checks the
 * required ones and calls the command's own function. Errors travel up as exceptions; the handlers
 * in RunCommandLine print them through complain and choose the exit code.
 */
#include "cli/cli.h"

#include "base/option_text.h"
#include "base/server_log.h"
#include "cli/arguments.h"
#include "cli/command_help.h"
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
#include <string>
#include <unistd.h>

namespace qv::server {
namespace {

std::string unknownCommand(const std::string& name) {
    return "orden desconocida '" + name + "'";
}

constexpr const char* kTryHelp = "Pruebe 'qvorpane-server --help'.\n";

int run(const CommandHelp& help, int argc, char** argv, std::ostream& out, std::ostream& err) {
    const std::string& command = help.name;
    Arguments arguments = ParseArguments(argc, argv, ValueOptions(help), FlagOptions(help));
    // The settings are merged before the required options are checked, so serve may get a required
    // option from its file.
    if (command == "serve")
        AddSettingsFile(arguments, ServeCommandOptions());
    // The whole command line is checked before any database is opened.
    for (const OptionHelp& option : help.options)
        if (option.required)
            arguments.required(option.name);
    if (command == "serve")
        return RunServeCommand(arguments, out);
    if (command == "init-demo")
        return RunInitDemoCommand(arguments, out, err);
    if (command == "confine-readers")
        return RunConfineReadersCommand(arguments, out);
    if (command == "add-user")
        return RunAddUserCommand(arguments, out, err);
    if (command == "set-password")
        return RunSetPasswordCommand(arguments, out, err);
    if (command == "unlock")
        return RunUnlockCommand(arguments, out);
    if (command == "runs")
        return RunRunsCommand(arguments, out);
    if (command == "sap-settings") {
        auto db = OpenExistingDatabase(arguments.required("db"));
        // The copy leaves out db, which only names the database; the other values are handed on to
        // the command.
        std::map<std::string, std::string> values = arguments.values;
        values.erase("db");
        return RunSapSettingsCommand(*db, values, out);
    }
    if (command == "generate") {
        GenerateCommand generate;
        generate.databasePath = arguments.required("db");
        const auto db = OpenExistingDatabase(generate.databasePath);
        const auto company = CompanyCodeOf(arguments.required("company"));
        if (!company)
            throw UsageError{CompanyCodeText(arguments.required("company"))};
        generate.company = *company;
        // "31/03/2024" becomes "2024-03-31 00:00:00"; another form throws UsageError.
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
        auto db = OpenExistingDatabase(arguments.required("db"));
        std::map<std::string, std::string> values = arguments.values;
        values.erase("db");
        return RunCompanyCommand(*db, values, out);
    }
    // Reached when FindCommand knows a command that has no branch above, so a command added to the
    // help needs one here too.
    throw UsageError{unknownCommand(command)};
}

bool isHelp(const std::string& word) {
    return word == "--help" || word == "-h";
}

// Failures before a run of generate are its "nothing generated", so that a scheduled run
// that never started reads as one.
int exitCodeOf(const CommandHelp* command, int code) {
    // Only exceptions that leave run come through here; a code that RunGenerateCommand returns is
    // passed on as it is.
    return command && command->name == "generate" ? 2 : code;
}

// A message a person reads on standard error; under the journal with its priority, so that
// "journalctl -p err" finds the reason a start failed.
void complain(std::ostream& err, const std::string& message) {
    // Writes "<3>" in front, the same form ServerLog uses when the journal's socket takes no
    // entry. The test looks at the process's standard error, whatever stream err is.
    if (StandardErrorIsTheJournal())
        err << '<' << SyslogPriority(LogLevel::Error) << '>';
    err << "qvorpane-server: " << message << '\n';
}

} // namespace

int RunCommandLine(int argc, char** argv, std::ostream& out, std::ostream& err) {
    // argv[1] is read below and again in ParseArguments, so the count is tested first.
    if (argc < 2) {
        complain(err, "falta la orden");
        err << kTryHelp;
        return kExitUsage;
    }
    const std::string first = argv[1];
    if (isHelp(first)) {
        out << ProgramHelpText();
        return 0;
    }
    if (first == "--version") {
        out << "qvorpane-server " << QV_VERSION << '\n';
        return 0;
    }
    const CommandHelp* command = FindCommand(first);
    if (!command) {
        complain(err, unknownCommand(first));
        err << kTryHelp;
        return kExitUsage;
    }
    // A help word anywhere after the command wins. The search comes before the parsing, so an
    // incomplete command line still gets its help; it also counts where an option's value would
    // stand.
    for (int i = 2; i < argc; ++i) {
        if (isHelp(argv[i])) {
            out << CommandHelpText(*command);
            return 0;
        }
    }
    // UsageError has no std::exception base, so the last handler would miss it. SettingsFileError
    // is caught ahead of that handler to get kExitUsage and not kExitFailure, and it prints no
    // usage text. For generate the code is 2 in all three cases.
    try {
        return run(*command, argc, argv, out, err);
    } catch (const UsageError& error) {
        complain(err, error.message);
        err << CommandUsage(*command);
        return exitCodeOf(command, kExitUsage);
    } catch (const SettingsFileError& error) {
        complain(err, error.what());
        return exitCodeOf(command, kExitUsage);
    } catch (const std::exception& error) {
        complain(err, error.what());
        return exitCodeOf(command, kExitFailure);
    }
}

} // namespace qv::server
