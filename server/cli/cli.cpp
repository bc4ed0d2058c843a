#include "cli/cli.h"

#include "auth/login_guard.h"
#include "auth/users.h"
#include "base/server_error.h"
#include "base/server_log.h"
#include "cli/company_command.h"
#include "cli/generate_command.h"
#include "cli/settings_file.h"
#include "context/run_history.h"
#include "core/timestamptext.h"
#include "core/utf8text.h"
#include "db/company_option.h"
#include "db/database.h"
#include "db/schema.h"
#include "demo/demo_data.h"
#include "generation/sap_format.h"
#include "generation/sap_generator.h"
#include "generation/sap_settings_command.h"
#include "rpc/app_server.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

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

// A failure of the command line: its message goes to standard error, exit code 2.
struct UsageError {
    std::string message;
};

struct Arguments {
    std::string command;
    std::map<std::string, std::string> values;
    std::set<std::string> flags;

    const std::string& required(const std::string& name) const {
        const auto it = values.find(name);
        if (it == values.end() || it->second.empty())
            throw UsageError{"missing --" + name};
        return it->second;
    }
    std::string optional(const std::string& name) const {
        const auto it = values.find(name);
        return it == values.end() ? std::string() : it->second;
    }
};

Arguments parse(int argc, char** argv, const std::set<std::string>& valueOptions,
                const std::set<std::string>& flagOptions) {
    Arguments arguments;
    arguments.command = argv[1];
    for (int i = 2; i < argc; ++i) {
        const std::string word = argv[i];
        if (word.rfind("--", 0) != 0)
            throw UsageError{"unexpected argument '" + word + "'"};
        const std::string name = word.substr(2);
        if (flagOptions.count(name)) {
            arguments.flags.insert(name);
        } else if (valueOptions.count(name)) {
            if (i + 1 >= argc)
                throw UsageError{"--" + name + " needs a value"};
            arguments.values[name] = argv[++i];
        } else {
            throw UsageError{"unknown option --" + name + " for " + arguments.command};
        }
    }
    return arguments;
}

// The settings of --config under the command's section, for the options the command line
// leaves out.
void addSettingsFile(Arguments& arguments, std::set<std::string> known) {
    const std::string path = arguments.optional("config");
    if (path.empty())
        return;
    known.erase("config");
    for (auto& [name, value] : ReadSettingsFile(path, arguments.command, known))
        arguments.values.emplace(name, value); // the command line's stays
}

// "on"/"off" (also yes/no, true/false, 1/0).
bool switchOption(const Arguments& arguments, const std::string& name, bool fallback) {
    std::string text = arguments.optional(name);
    if (text.empty())
        return fallback;
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (text == "on" || text == "yes" || text == "true" || text == "1")
        return true;
    if (text == "off" || text == "no" || text == "false" || text == "0")
        return false;
    throw UsageError{"--" + name + " must be on or off: '" + arguments.optional(name) + "'"};
}

// Turns terminal echo off while it lives, when standard input is a terminal.
class NoEcho {
  public:
    NoEcho() {
        if (!isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &m_saved) != 0)
            return;
        termios quiet = m_saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        m_active = tcsetattr(STDIN_FILENO, TCSANOW, &quiet) == 0;
    }
    ~NoEcho() {
        if (m_active)
            tcsetattr(STDIN_FILENO, TCSANOW, &m_saved);
    }
    bool active() const { return m_active; }

  private:
    termios m_saved{};
    bool m_active = false;
};

std::string readPassword(const char* variable, std::ostream& err) {
    if (const char* fromEnvironment = std::getenv(variable); fromEnvironment && *fromEnvironment)
        return fromEnvironment;
    std::string password;
    {
        NoEcho noEcho;
        if (noEcho.active())
            err << "Password: " << std::flush;
        std::getline(std::cin, password);
        if (noEcho.active())
            err << '\n';
    }
    while (!password.empty() && (password.back() == '\r' || password.back() == '\n'))
        password.pop_back();
    if (password.empty())
        throw UsageError{std::string("no password: set ") + variable +
                         " or give it on standard input"};
    return password;
}

// A limit given as a whole number (0 turns it off); `fallback` when it is not given.
uint64_t numberOption(const Arguments& arguments, const std::string& name, uint64_t fallback) {
    constexpr unsigned long long kLargest = 1000000000;
    const std::string text = arguments.optional(name);
    if (text.empty())
        return fallback;
    try {
        size_t used = 0;
        const unsigned long long value = std::stoull(text, &used);
        if (used == text.size() && std::isdigit(static_cast<unsigned char>(text.front())) &&
            value <= kLargest)
            return value;
    } catch (const std::exception&) {
    }
    throw UsageError{"--" + name + " must be a whole number from 0 to " + std::to_string(kLargest) +
                     ": '" + text + "'"};
}

std::vector<int> parseCompanies(const std::string& list) {
    std::vector<int> companies;
    std::stringstream in(list);
    std::string item;
    while (std::getline(in, item, ',')) {
        try {
            size_t used = 0;
            const int code = std::stoi(item, &used);
            if (used != item.size() || code < 1 || code > 32767)
                throw std::invalid_argument(item);
            companies.push_back(code);
        } catch (const std::exception&) {
            throw UsageError{"--companies must be company codes separated by commas: '" + list +
                             "'"};
        }
    }
    if (companies.empty())
        throw UsageError{"--companies needs at least one company"};
    return companies;
}

// Whether the database holds the tables every schema of ours began with: another program's
// database is not one to add tables to.
bool holdsServerTables(Connection& db) {
    for (const char* table : {"GN_USUAR", "NM_SAPMC"}) {
        try {
            QueryRow(db, std::string("SELECT COUNT(*) FROM ") + table + " WHERE 1 = 0");
            return true;
        } catch (const std::exception&) {
        }
    }
    return false;
}

// Every command but init-demo works on a database that init-demo made: a mistyped or empty
// file, or another program's database, is refused, never turned into a new database of ours.
// Tables added since are created.
std::unique_ptr<Connection> openExisting(const std::string& path) {
    if (IsDatabaseUri(path)) {
        auto db = OpenDatabase(path);
        if (db->isEmpty() || !holdsServerTables(*db))
            throw UsageError{"database " + DatabaseForDisplay(path) +
                             " holds no schema (run init-demo first)"};
        CreateSchema(*db);
        return db;
    }
    if (!fs::exists(path))
        throw UsageError{"database " + path + " does not exist (run init-demo --db " + path +
                         " first)"};
    const auto noSchema = [&] {
        return UsageError{"database " + path + " holds no schema (run init-demo --db " + path +
                          " first)"};
    };
    std::error_code ec;
    if (fs::file_size(path, ec) == 0) // opened, an empty file would become a database
        throw noSchema();
    auto db = OpenDatabase(path, {.create = false});
    if (db->isEmpty() || !holdsServerTables(*db))
        throw noSchema();
    CreateSchema(*db);
    return db;
}

void removeDatabase(const std::string& path) {
    for (const char* suffix : {"", "-wal", "-shm"})
        fs::remove(path + suffix);
}

int initDemo(const Arguments& arguments, std::ostream& out, std::ostream& err) {
    const std::string& path = arguments.required("db");
    if (IsDatabaseUri(path)) {
        if (!OpenDatabase(path)->isEmpty() && !arguments.flags.count("force"))
            throw UsageError{"database " + DatabaseForDisplay(path) +
                             " is not empty; use --force to replace it"};
    } else if (fs::exists(path)) {
        const bool empty = OpenDatabase(path, {.create = false})->isEmpty();
        if (!empty && !arguments.flags.count("force"))
            throw UsageError{"database " + path + " is not empty; use --force to replace it"};
        removeDatabase(path);
    }
    std::string publicFolder = arguments.optional("public-folder");
    if (publicFolder.empty() && IsDatabaseUri(path))
        throw UsageError{"init-demo on PostgreSQL needs --public-folder"};
    if (publicFolder.empty())
        publicFolder = (fs::absolute(path).parent_path() / "publico").string();
    const std::string password = readPassword("QV_DEMO_PASSWORD", err);
    auto db = OpenDatabase(path);
    if (IsDatabaseUri(path))
        DropSchema(*db);
    CreateReaderRoles(*db);
    LoadDemoData(*db, {publicFolder, password, PasswordCost::Interactive});
    out << "demo data written to " << DatabaseForDisplay(path)
        << " (users ANA and LUIS, public folder " << publicFolder << ")\n";
    return 0;
}

int addUser(const Arguments& arguments, std::ostream& out, std::ostream& err) {
    auto db = openExisting(arguments.required("db"));
    const NewUser user{arguments.required("user"), arguments.required("name"),
                       arguments.required("type"), parseCompanies(arguments.required("companies"))};
    AddUser(*db, user, readPassword("QV_PASSWORD", err));
    out << "user " << CanonicalUserCode(user.code) << " added\n";
    return 0;
}

int setPassword(const Arguments& arguments, std::ostream& out, std::ostream& err) {
    auto db = openExisting(arguments.required("db"));
    const std::string& user = arguments.required("user");
    SetPassword(*db, user, readPassword("QV_PASSWORD", err));
    out << "password of " << CanonicalUserCode(user) << " changed\n";
    return 0;
}

int unlock(const Arguments& arguments, std::ostream& out) {
    auto db = openExisting(arguments.required("db"));
    const std::string& user = arguments.required("user");
    UnlockUser(*db, user);
    out << "user " << CanonicalUserCode(user) << " unlocked\n";
    return 0;
}

std::chrono::minutes parseMinutes(const std::string& name, const std::string& text) {
    try {
        size_t used = 0;
        const int minutes = std::stoi(text, &used);
        if (used == text.size() && minutes > 0)
            return std::chrono::minutes(minutes);
    } catch (const std::exception&) {
    }
    throw UsageError{"--" + name + " must be a number of minutes above 0: '" + text + "'"};
}

// "DD/MM/YYYY" as stored ("YYYY-MM-DD 00:00:00").
std::string storedDateOf(const std::string& text) {
    int day = 0, month = 0, year = 0;
    char tail = 0;
    if (text.size() != 10 ||
        std::sscanf(text.c_str(), "%2d/%2d/%4d%c", &day, &month, &year, &tail) != 3 ||
        text[2] != '/' || text[5] != '/' || !IsValidCivilDate(year, month, day))
        throw UsageError{"--date must be a date as DD/MM/YYYY: '" + text + "'"};
    return FormatTimestamp(CivilDateTime{year, month, day});
}

std::string shownDate(const std::string& stored) {
    const auto date = ParseTimestamp(stored);
    return date ? SpanishDate(*date) : stored;
}

std::string shownOptional(const std::optional<RunTotals>& totals, int64_t RunTotals::*field,
                          bool cents) {
    if (!totals)
        return "-";
    const int64_t value = (*totals).*field;
    return cents ? FormatCents(value) : std::to_string(value);
}

// One line per run, the columns aligned (in characters); the files and their SHA-256 on lines
// of their own below it. The SAP user is the client's text: shown escaped as the log shows
// it, so that it can neither start a line of its own nor send the terminal its controls.
int listRuns(const Arguments& arguments, std::ostream& out) {
    auto db = openExisting(arguments.required("db"));
    std::optional<int> company;
    if (const std::string text = arguments.optional("company"); !text.empty()) {
        company = CompanyCodeOf(text);
        if (!company)
            throw UsageError{"--company must be a company code: '" + text + "'"};
    }
    std::optional<std::string> date;
    if (const std::string text = arguments.optional("date"); !text.empty())
        date = storedDateOf(text);
    const std::vector<RunEntry> runs = FindRuns(*db, company, date);
    if (runs.empty()) {
        out << "no runs recorded\n";
        return 0;
    }
    std::vector<std::vector<std::string>> table = {
        {"company", "process date", "session", "user", "SAP user", "kind", "started", "ended",
         "result", "documents", "lines", "rejected", "debits", "credits"}};
    for (const RunEntry& run : runs)
        table.push_back({std::to_string(run.company), shownDate(run.processDate),
                         std::to_string(run.session), run.user, LogText(run.sapUser),
                         run.check ? "check" : "generation", run.started, run.ended,
                         std::to_string(run.result),
                         shownOptional(run.totals, &RunTotals::documents, false),
                         shownOptional(run.totals, &RunTotals::lines, false),
                         shownOptional(run.totals, &RunTotals::rejected, false),
                         shownOptional(run.totals, &RunTotals::debitCents, true),
                         shownOptional(run.totals, &RunTotals::creditCents, true)});
    std::vector<size_t> widths(table[0].size(), 0);
    for (const auto& row : table)
        for (size_t c = 0; c < row.size(); ++c)
            widths[c] = std::max(widths[c], Utf8CharacterCount(row[c]));
    const auto print = [&](const std::vector<std::string>& row) {
        std::string line;
        for (size_t c = 0; c < row.size(); ++c) {
            line += row[c];
            if (c + 1 < row.size())
                line += std::string(widths[c] - Utf8CharacterCount(row[c]) + 2, ' ');
        }
        out << line << '\n';
    };
    print(table[0]);
    for (size_t r = 0; r < runs.size(); ++r) {
        print(table[r + 1]);
        for (const RunFile& file : runs[r].files)
            out << "    " << file.name << "  sha256 " << file.sha256 << '\n';
    }
    return 0;
}

// Blocks SIGINT and SIGTERM in this thread and the threads it starts, so that serve can
// wait for them with sigwait.
sigset_t blockStopSignals() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    return signals;
}

int serve(const Arguments& arguments, std::ostream& out) {
    ServerOptions options;
    options.databasePath = arguments.required("db");
    openExisting(options.databasePath);
    options.outputFolder = arguments.required("output");
    options.generator = MakeSapGenerator();
    const std::string& listen = arguments.required("listen");
    std::optional<TlsFiles> tls;
    const std::string certificate = arguments.optional("tls-cert");
    const std::string key = arguments.optional("tls-key");
    if (certificate.empty() != key.empty())
        throw UsageError{"--tls-cert and --tls-key go together"};
    if (!certificate.empty())
        tls = TlsFiles{certificate, key};
    if (const std::string clsid = arguments.optional("dcom-clsid"); !clsid.empty())
        options.identity.dcomClassId = clsid;
    if (const std::string guid = arguments.optional("net-guid"); !guid.empty())
        options.identity.netGuid = guid;
    if (const std::string token = arguments.optional("public-key-token"); !token.empty())
        options.identity.publicKeyToken = token;
    if (const std::string days = arguments.optional("output-retention-days"); !days.empty()) {
        int value = 0;
        const auto [end, ec] = std::from_chars(days.data(), days.data() + days.size(), value);
        if (ec != std::errc() || end != days.data() + days.size() || value < 1)
            throw UsageError{"--output-retention-days must be a whole number of days, 1 or more"};
        options.outputRetention = std::chrono::hours(24 * value);
    }
    if (const std::string idle = arguments.optional("idle-minutes"); !idle.empty())
        options.sessionIdleTimeout = parseMinutes("idle-minutes", idle);
    const auto inSeconds = [](std::chrono::milliseconds limit) {
        return static_cast<uint64_t>(
            std::chrono::duration_cast<std::chrono::seconds>(limit).count());
    };
    options.statementTimeLimit = std::chrono::seconds(
        numberOption(arguments, "statement-time-limit", inSeconds(options.statementTimeLimit)));
    options.callsPerSession = numberOption(arguments, "calls-per-session", options.callsPerSession);
    options.callsPerUser = numberOption(arguments, "calls-per-user", options.callsPerUser);
    options.stalledStreamLimit = std::chrono::seconds(
        numberOption(arguments, "stalled-stream-limit", inSeconds(options.stalledStreamLimit)));
    options.documentLineLimit =
        numberOption(arguments, "document-lines", options.documentLineLimit);
    options.stopGrace = std::chrono::seconds(
        numberOption(arguments, "stop-grace", static_cast<uint64_t>(options.stopGrace.count())));
    options.reflection = switchOption(arguments, "reflection", options.reflection);
    if (const std::string level = arguments.optional("log-level"); !level.empty()) {
        const auto parsed = LogLevelOf(level);
        if (!parsed)
            throw UsageError{"--log-level must be debug, info, warning or error: '" + level + "'"};
        options.logLevel = *parsed;
    }
    options.databaseConnections =
        numberOption(arguments, "database-connections", options.databaseConnections);
    const sigset_t signals = blockStopSignals();
    auto host = AppServerHost::StartTcp(std::move(options), listen, tls);
    out << "listening on " << host->address() << std::endl;
    int received = 0;
    sigwait(&signals, &received);
    ServerLog& log = host->context().log();
    log.write(std::string("stopping (") + (received == SIGINT ? "SIGINT" : "SIGTERM") +
              "): no new calls; running ones get " +
              std::to_string(host->context().options().stopGrace.count()) + " s");
    host->shutdown();
    log.write("stopped");
    return 0;
}

int run(int argc, char** argv, std::ostream& out, std::ostream& err) {
    const std::string command = argv[1];
    if (command == "serve") {
        const std::set<std::string> options = {"config",
                                               "db",
                                               "listen",
                                               "output",
                                               "tls-cert",
                                               "tls-key",
                                               "dcom-clsid",
                                               "net-guid",
                                               "public-key-token",
                                               "idle-minutes",
                                               "output-retention-days",
                                               "statement-time-limit",
                                               "calls-per-session",
                                               "calls-per-user",
                                               "stalled-stream-limit",
                                               "document-lines",
                                               "stop-grace",
                                               "log-level",
                                               "reflection",
                                               "database-connections"};
        Arguments arguments = parse(argc, argv, options, {});
        addSettingsFile(arguments, options);
        return serve(arguments, out);
    }
    if (command == "init-demo")
        return initDemo(parse(argc, argv, {"db", "public-folder"}, {"force"}), out, err);
    if (command == "add-user")
        return addUser(parse(argc, argv, {"db", "user", "name", "type", "companies"}, {}), out,
                       err);
    if (command == "set-password")
        return setPassword(parse(argc, argv, {"db", "user"}, {}), out, err);
    if (command == "unlock")
        return unlock(parse(argc, argv, {"db", "user"}, {}), out);
    if (command == "runs")
        return listRuns(parse(argc, argv, {"db", "company", "date"}, {}), out);
    if (command == "sap-settings") {
        std::set<std::string> options = SapSettingsCommandOptions();
        options.insert("db");
        Arguments arguments = parse(argc, argv, options, {});
        auto db = openExisting(arguments.required("db"));
        std::map<std::string, std::string> values = arguments.values;
        values.erase("db");
        return RunSapSettingsCommand(*db, values, out);
    }
    if (command == "generate") {
        const Arguments arguments = parse(
            argc, argv, {"db", "company", "date", "sap-user", "user", "deliver-to", "report-pdf"},
            {"check-only", "replace"});
        GenerateCommand generate;
        generate.databasePath = arguments.required("db");
        const auto db = openExisting(generate.databasePath);
        const auto company = CompanyCodeOf(arguments.required("company"));
        if (!company)
            throw UsageError{"--company must be a company code: '" + arguments.required("company") +
                             "'"};
        generate.company = *company;
        generate.processDate = storedDateOf(arguments.required("date"));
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
        const Arguments arguments = parse(argc, argv, options, {});
        auto db = openExisting(arguments.required("db"));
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
