#include "cli/command_help.h"

#include <sstream>

namespace qv::server {
namespace {

constexpr size_t kWidth = 80;
constexpr const char* kProgram = "qvorpane-server";

const OptionHelp kDb{"db", "FILE",
                     "The database: a SQLite file made by init-demo, or a PostgreSQL URI "
                     "(postgresql://USER@HOST/DATABASE; its password from PGPASSWORD, the "
                     "password file or the service file, never the URI).",
                     "", true};
const OptionHelp kUser{"user", "CODE", "The user's code (any case).", "", true};
const OptionHelp kMinPasswordLength{
    "min-password-length", "N",
    "The shortest password accepted. A password that is the user's code is refused too.", "10"};

std::vector<CommandHelp> makeCommands() {
    return {
        {"serve",
         "serve clients until SIGTERM or SIGINT",
         "Serves the clients (pelmar-host, the plug-in) over gRPC. Prints \"listening on "
         "HOST:PORT\" once it listens and, under systemd (Type=notify), tells the service "
         "manager READY=1, its status and, with WatchdogSec=, that it still runs. On SIGTERM "
         "or SIGINT it takes no new calls, gives running ones the stop grace, cancels what is "
         "left and exits 0.",
         {{"config", "FILE",
           "A settings file whose [serve] section gives any option the command line leaves "
           "out; its keys are the options without their dashes (db = FILE). The command line "
           "wins.",
           ""},
          kDb,
          {"listen", "HOST:PORT",
           "The address to listen on. A non-loopback address needs --tls-cert and --tls-key; "
           "port 0 picks a free one.",
           "", true},
          {"output", "DIR",
           "Where generated files wait until their client fetches them; made when missing.", "",
           true},
          {"tls-cert", "FILE", "The TLS certificate chain (PEM), with --tls-key.", "none"},
          {"tls-key", "FILE", "The TLS private key (PEM), with --tls-cert.", "none"},
          {"dcom-clsid", "GUID", "The server class id the clients check.", "the build's"},
          {"net-guid", "GUID", "The .NET server id the clients check.", "the build's"},
          {"public-key-token", "HEX", "The public key token the clients check.", "the build's"},
          {"idle-minutes", "N", "Minutes an unused session lives; any session ends after 12 h.",
           "120"},
          {"output-retention-days", "N",
           "Days a generated file is kept when its client never asks to remove it.", "7"},
          {"statement-time-limit", "SECONDS",
           "Seconds one SQL statement may run; 0 turns the limit off.", "900"},
          {"calls-per-session", "N",
           "Calls and streams one session runs at once; 0 turns the limit off.", "4"},
          {"calls-per-user", "N",
           "Calls and streams one user runs at once over all its sessions; 0 turns the limit "
           "off.",
           "48"},
          {"stalled-stream-limit", "SECONDS",
           "Seconds a stream waits for a client that reads nothing before it is cancelled; 0 "
           "turns the limit off.",
           "60"},
          {"document-lines", "N",
           "Lines of one accounting document; a longer one is rejected. 0 turns the limit off.",
           "100000"},
          {"database-connections", "N",
           "Pooled database connections for short calls, and as many again for the long "
           "readers; 0 takes twice the processor cores, at least 8.",
           "0"},
          {"stop-grace", "SECONDS",
           "Seconds running calls may go on after SIGTERM or SIGINT before they are cancelled.",
           "5"},
          {"log-level", "LEVEL", "The least level logged: debug, info, warning or error.", "info"},
          {"reflection", "on|off", "gRPC server reflection, for tools that list the services.",
           "off"},
          {"metrics-listen", "HOST:PORT",
           "Serve the server's figures in Prometheus' text format on http://HOST:PORT/metrics: "
           "calls by operation and status with their durations, log-ins refused, users locked "
           "out, pool waits and refusals, runs by kind and result with their records and "
           "durations, stored files and their bytes. Port 0 picks a free one.",
           "off"}},
         ""},
        {"init-demo",
         "make the schema and the demo data",
         "Makes the schema and the demo data (companies 1 and 2, users ANA and LUIS, the "
         "interface records of 31/01/2024 and 29/02/2024). The demo users' password comes from "
         "QV_DEMO_PASSWORD or standard input (asked twice on a terminal).",
         {kDb,
          {"public-folder", "DIR", "The companies' public folder.",
           "publico beside the database file (needed on PostgreSQL)"},
          {"force", "", "Replace a database that is not empty.", ""}},
         ""},
        {"confine-readers",
         "confine the client texts of a PostgreSQL database, as a superuser",
         "Run once for each PostgreSQL database by a superuser, and again after an upgrade or "
         "a new extension: makes the login roles that run the clients' texts (owning nothing, "
         "members of no role), lets them read only their providers' tables and call only the "
         "allowed functions, and takes EXECUTE on the rest and the catalogs' statistics from "
         "PUBLIC in that database; the server's role gets them back. Until then the server "
         "refuses client texts and says why.",
         {{"db", "URI", "The PostgreSQL database (postgresql://USER@HOST/DATABASE).", "", true},
          {"server-role", "ROLE", "The role the server logs in as.", "", true}},
         ""},
        {"add-user",
         "add a user",
         "Adds a user with its companies. The password comes from QV_PASSWORD or standard "
         "input (asked twice on a terminal), never the command line.",
         {kDb,
          kUser,
          {"name", "NAME", "The user's name.", "", true},
          {"type", "TYPE",
           "A: an administrator, who may fetch the files of every run of its companies; U: a "
           "user, who fetches those of its own runs.",
           "", true},
          {"companies", "LIST", "The companies the user may work on, as codes: 1,2.", "", true},
          kMinPasswordLength},
         ""},
        {"set-password",
         "change a user's password",
         "Gives a user a new password, from QV_PASSWORD or standard input (asked twice on a "
         "terminal); the user's sessions end (a running server notices within seconds).",
         {kDb, kUser, kMinPasswordLength},
         ""},
        {"unlock",
         "end a user's lock-out",
         "Ends the lock-out of a user locked after 20 wrong passwords in a row (it ends by "
         "itself after 15 minutes).",
         {kDb, kUser},
         ""},
        {"sap-settings",
         "show and change a company's SAP settings",
         "Shows a company's SAP settings and changes those given. The defaults are those of a "
         "company without settings.",
         {kDb,
          {"company", "N", "The company.", "", true},
          {"bukrs", "X", "The company's code in SAP (BUKRS), at most 4 characters.", "none"},
          {"currency", "X", "The currency of the documents.", "COP"},
          {"document-type", "X", "The SAP document type.", "NO"},
          {"clearing-account", "X",
           "The account that balances the parts of a document split beyond 999 lines.",
           "none: such documents are refused"},
          {"account-length", "N", "Digits of an account in SAP.", "10"},
          {"cost-prefixes", "LIST",
           "First digits of the accounts that need a cost centre, separated by commas.", "5,7"},
          {"date-format", "PATTERN", "The dates' pattern in the files.", "yyyymmdd"},
          {"encoding", "UTF-8|ISO-8859-1", "The files' character encoding.", "UTF-8"}},
         ""},
        {"runs",
         "list the journal of generation runs",
         "Lists the journal of generation runs (NM_SAPCR): company, process date, session, "
         "user, SAP user, generation or check, start and end, result, documents, lines, "
         "rejected, debit and credit totals, and below each run its two files with their "
         "SHA-256.",
         {kDb,
          {"company", "N", "Only the runs of this company.", "every company"},
          {"date", "DD/MM/YYYY", "Only the runs of this process date.", "every date"}},
         ""},
        {"company",
         "show and change a company's delivery row",
         "Shows a company's delivery row (GN_PAKAC) and changes what is given.",
         {kDb,
          {"company", "N", "The company.", "", true},
          {"public-folder", "DIR",
           "The absolute folder the client copies the two files into; '' for none.", ""},
          {"use-rftp", "S|N", "S: the files are not copied into the public folder.", "N"}},
         ""},
        {"generate",
         "run a generation without a desktop",
         "Runs the process form's generation without a desktop, for a timer unit or cron: the "
         "same checks, journal and files, delivered into the company's public folder or "
         "--deliver-to, the earlier pair of the date moved to Reemplazados/. On a terminal it "
         "shows a progress bar; then it prints one summary line, the delivered files and the "
         "rejected documents. SIGTERM or SIGINT cancel the run cleanly.",
         {kDb,
          {"company", "N", "The company.", "", true},
          {"date", "DD/MM/YYYY", "The process date.", "", true},
          {"sap-user", "U", "The authorised SAP user.", "", true},
          {"user", "CODE", "The user the run is recorded under; it must have the company.", "",
           true},
          {"check-only", "", "Run the checks only: no file is written or delivered.", ""},
          {"deliver-to", "DIR", "The folder that receives the two files.",
           "the company's public folder"},
          {"replace", "",
           "Generate again a company and date delivered before (without it nothing is "
           "generated).",
           ""},
          {"report-pdf", "FILE",
           "Also write the error report as PDF, with /usr/lib/qvorpane/qvorpane-report-pdf "
           "(package libqvorpane).",
           "none"}},
         "0 every document passed, 1 some were rejected, 2 nothing was generated or delivered "
         "(also for a usage error, a failure before the run, or a report asked for and not "
         "written; the reason on standard error)."},
    };
}

struct Entry {
    const char* name;
    const char* meaning;
};

const Entry kEnvironment[] = {
    {"QV_PASSWORD", "The password of add-user and set-password, instead of standard input."},
    {"QV_DEMO_PASSWORD", "The demo users' password of init-demo, instead of standard input."},
    {"PGPASSWORD, PGPASSFILE, PGSERVICEFILE",
     "Where libpq finds the password of a PostgreSQL database."},
    {"NOTIFY_SOCKET, WATCHDOG_USEC",
     "Set by systemd: serve sends READY=1, STATUS=, STOPPING=1 and WATCHDOG=1 there."},
    {"JOURNAL_STREAM",
     "Set by systemd: log lines then start with their syslog priority instead of the time."},
    {"TMPDIR", "Where generate keeps the run's files until they are delivered."},
};

const Entry kFiles[] = {
    {"/etc/qvorpane/qvorpane.conf", "The settings of the packaged service (serve --config)."},
    {"/var/lib/qvorpane/qvorpane.db", "The database of the packaged service."},
    {"/var/lib/qvorpane/salida", "The generated files of the packaged service."},
    {"/usr/lib/qvorpane/qvorpane-report-pdf", "Writes generate's --report-pdf."},
};

const Entry kExitCodes[] = {
    {"0", "Done."},
    {"1", "It failed: a missing database, a refused password, a server that cannot start "
          "(the reason on standard error)."},
    {"2", "A usage error: an unknown command or option, a missing or malformed value, a "
          "settings file that cannot be read."},
};

const Entry kExamples[] = {
    {"sudo -u qvorpane env QV_DEMO_PASSWORD=... qvorpane-server init-demo --db "
     "/var/lib/qvorpane/qvorpane.db",
     "The demo database of the packaged service."},
    {"qvorpane-server serve --config /etc/qvorpane/qvorpane.conf",
     "What the unit qvorpane-server.service runs."},
    {"qvorpane-server add-user --db /var/lib/qvorpane/qvorpane.db --user MARTA --name 'Marta "
     "Ruiz' --type U --companies 1,2",
     "A user of companies 1 and 2 (the password asked twice)."},
    {"qvorpane-server generate --db /var/lib/qvorpane/qvorpane.db --company 1 --date "
     "31/01/2024 --sap-user SAPNOMINA --user ANA --replace",
     "A scheduled run that replaces the files of a date delivered before."},
};

// `text` in lines of at most kWidth columns, each after `indent` blanks.
std::string wrapped(const std::string& text, size_t indent) {
    std::istringstream words(text);
    std::string out, line, word;
    while (words >> word) {
        if (!line.empty() && indent + line.size() + 1 + word.size() > kWidth) {
            out += std::string(indent, ' ') + line + '\n';
            line.clear();
        }
        line += (line.empty() ? "" : " ") + word;
    }
    if (!line.empty())
        out += std::string(indent, ' ') + line + '\n';
    return out;
}

std::string optionWords(const OptionHelp& option) {
    return "--" + option.name + (option.value.empty() ? "" : " " + option.value);
}

std::string optionMeaning(const OptionHelp& option) {
    std::string meaning = option.meaning;
    if (option.required)
        meaning += " Required.";
    else if (!option.fallback.empty())
        meaning += " Default: " + option.fallback + ".";
    return meaning;
}

std::string entries(const char* title, const Entry* begin, const Entry* end) {
    std::string out = std::string(title) + ":\n";
    for (const Entry* entry = begin; entry != end; ++entry)
        out += "  " + std::string(entry->name) + "\n" + wrapped(entry->meaning, 6);
    return out;
}

// roff text: backslashes, minus signs and a leading control character escaped.
std::string roff(const std::string& text) {
    std::string out;
    for (const char c : text) {
        if (c == '\\')
            out += "\\e";
        else if (c == '-')
            out += "\\-";
        else
            out += c;
    }
    if (!out.empty() && (out.front() == '.' || out.front() == '\''))
        out = "\\&" + out;
    return out;
}

std::string roffEntries(const char* section, const Entry* begin, const Entry* end,
                        bool bold = true) {
    std::string out = std::string(".SH ") + section + "\n";
    for (const Entry* entry = begin; entry != end; ++entry)
        out += std::string(".TP\n") + (bold ? ".B " : "") + roff(entry->name) + "\n" +
               roff(entry->meaning) + "\n";
    return out;
}

std::string roffSynopsis(const CommandHelp& command) {
    std::string out = ".B " + std::string(kProgram) + " " + command.name + "\n";
    for (const OptionHelp& option : command.options) {
        const std::string words =
            option.value.empty()
                ? R"(\fB\-\-)" + roff(option.name) + "\\fR"
                : R"(\fB\-\-)" + roff(option.name) + "\\fR \\fI" + roff(option.value) + "\\fR";
        out += option.required ? words + "\n" : "[" + words + "]\n";
    }
    return out;
}

} // namespace

const std::vector<CommandHelp>& Commands() {
    static const std::vector<CommandHelp> commands = makeCommands();
    return commands;
}

const CommandHelp* FindCommand(const std::string& name) {
    for (const CommandHelp& command : Commands())
        if (command.name == name)
            return &command;
    return nullptr;
}

std::set<std::string> ValueOptions(const CommandHelp& command) {
    std::set<std::string> names;
    for (const OptionHelp& option : command.options)
        if (!option.value.empty())
            names.insert(option.name);
    return names;
}

std::set<std::string> FlagOptions(const CommandHelp& command) {
    std::set<std::string> names;
    for (const OptionHelp& option : command.options)
        if (option.value.empty())
            names.insert(option.name);
    return names;
}

std::string CommandUsage(const CommandHelp& command) {
    const std::string opening = "usage: " + std::string(kProgram) + " " + command.name;
    std::string out, line = opening;
    for (const OptionHelp& option : command.options) {
        const std::string words =
            option.required ? optionWords(option) : "[" + optionWords(option) + "]";
        if (line.size() + 1 + words.size() > kWidth) {
            out += line + '\n';
            line = std::string(opening.size(), ' ');
        }
        line += " " + words;
    }
    out += line + '\n';
    return out + "See '" + kProgram + " " + command.name + " --help' and " + kProgram + "(8).\n";
}

std::string CommandHelpText(const CommandHelp& command) {
    std::string out = CommandUsage(command);
    out =
        out.substr(0, out.rfind("See '")) + "\n" + wrapped(command.description, 0) + "\nOptions:\n";
    for (const OptionHelp& option : command.options)
        out += "  " + optionWords(option) + "\n" + wrapped(optionMeaning(option), 6);
    if (!command.exitStatus.empty())
        out += "\nExit status:\n" + wrapped(command.exitStatus, 2);
    return out;
}

std::string ProgramHelpText() {
    std::string out = "usage: " + std::string(kProgram) + " COMMAND [OPTION]...\n" + "       " +
                      kProgram + " COMMAND --help | --help | --version\n\n" +
                      wrapped("The application server of QVorpane, the SAP interface "
                              "generation of the Pelmar payroll: log-ins, record providers and "
                              "the generation of the SAP files, and the commands that look "
                              "after its database.",
                              0) +
                      "\nCommands:\n";
    for (const CommandHelp& command : Commands()) {
        std::string name = "  " + command.name;
        name.resize(16, ' ');
        out += name + command.summary + '\n';
    }
    out += "\n" +
           wrapped("Each command's options, with their meanings and defaults: " +
                       std::string(kProgram) + " COMMAND --help, and the manual " + kProgram +
                       "(8). Passwords are never given on the command line.",
                   0) +
           "\n" + entries("Environment", std::begin(kEnvironment), std::end(kEnvironment)) + "\n" +
           entries("Files", std::begin(kFiles), std::end(kFiles)) + "\n" +
           entries("Exit status", std::begin(kExitCodes), std::end(kExitCodes)) +
           wrapped("generate exits with the run's result instead (see generate --help).", 2) +
           "\n" + entries("Examples", std::begin(kExamples), std::end(kExamples));
    return out;
}

std::string ManualPage(const std::string& date, const std::string& version) {
    std::string out = ".\\\" Written by qv_server_manual from the texts of qvorpane-server "
                      "--help.\n"
                      ".TH QVORPANE\\-SERVER 8 \"" +
                      date + "\" \"qvorpane-server " + version +
                      "\" \"System Administration\"\n"
                      ".SH NAME\n"
                      "qvorpane\\-server \\- the application server of QVorpane\n"
                      ".SH SYNOPSIS\n";
    for (const CommandHelp& command : Commands())
        out += roffSynopsis(command) + ".br\n";
    out += ".B qvorpane\\-server\n\\fICOMMAND\\fR \\fB\\-\\-help\\fR\n.br\n"
           ".B qvorpane\\-server\n\\fB\\-\\-help\\fR | \\fB\\-\\-version\\fR\n"
           ".SH DESCRIPTION\n"
           "The application server of QVorpane, the SAP interface generation of the Pelmar "
           "payroll: log\\-ins, record providers and the generation of the SAP files, and the "
           "commands that look after its database.\n"
           "The packaged service runs\n.B serve\nas the system user qvorpane\n"
           "(systemd unit qvorpane\\-server.service).\n"
           "Passwords are never given on the command line.\n"
           ".SH COMMANDS\n";
    for (const CommandHelp& command : Commands())
        out += ".TP\n.B " + roff(command.name) + "\n" + roff(command.description) + "\n";
    out += ".SH OPTIONS\n";
    for (const CommandHelp& command : Commands()) {
        out += ".SS " + roff(command.name) + "\n";
        for (const OptionHelp& option : command.options) {
            out += ".TP\n\\fB\\-\\-" + roff(option.name) + "\\fR";
            if (!option.value.empty())
                out += " \\fI" + roff(option.value) + "\\fR";
            out += "\n" + roff(optionMeaning(option)) + "\n";
        }
    }
    out += roffEntries("ENVIRONMENT", std::begin(kEnvironment), std::end(kEnvironment)) +
           roffEntries("FILES", std::begin(kFiles), std::end(kFiles), false) +
           roffEntries("EXIT STATUS", std::begin(kExitCodes), std::end(kExitCodes));
    for (const CommandHelp& command : Commands())
        if (!command.exitStatus.empty())
            out +=
                ".PP\n.B " + roff(command.name) + "\nexits with " + roff(command.exitStatus) + "\n";
    out += ".SH EXAMPLES\n";
    for (const Entry& example : kExamples)
        out += roff(example.meaning) + "\n.PP\n.RS\n.nf\n" + roff(example.name) + "\n.fi\n.RE\n";
    out += ".SH SEE ALSO\n.BR pelmar\\-host (1),\n.BR systemd.service (5),\n"
           ".BR journalctl (1)\n";
    return out;
}

} // namespace qv::server
