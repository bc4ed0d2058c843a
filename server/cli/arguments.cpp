#include "cli/arguments.h"

#include "cli/settings_file.h"
#include "core/timestamptext.h"
#include "db/database.h"
#include "db/schema.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <termios.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace qv::server {
namespace {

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

} // namespace

const std::string& Arguments::required(const std::string& name) const {
    const auto it = values.find(name);
    if (it == values.end() || it->second.empty())
        throw UsageError{"missing --" + name};
    return it->second;
}

std::string Arguments::optional(const std::string& name) const {
    const auto it = values.find(name);
    return it == values.end() ? std::string() : it->second;
}

Arguments ParseArguments(int argc, char** argv, const std::set<std::string>& valueOptions,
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
void AddSettingsFile(Arguments& arguments, std::set<std::string> known) {
    const std::string path = arguments.optional("config");
    if (path.empty())
        return;
    known.erase("config");
    for (auto& [name, value] : ReadSettingsFile(path, arguments.command, known))
        arguments.values.emplace(name, value); // the command line's stays
}

// "on"/"off" (also yes/no, true/false, 1/0).
bool SwitchOption(const Arguments& arguments, const std::string& name, bool fallback) {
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

namespace {

// A line of standard input without its line end.
std::string readLine() {
    std::string line;
    std::getline(std::cin, line);
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
        line.pop_back();
    return line;
}

} // namespace

std::string ReadPassword(const char* variable, std::ostream& err, bool confirm) {
    if (const char* fromEnvironment = std::getenv(variable); fromEnvironment && *fromEnvironment)
        return fromEnvironment;
    std::string password;
    {
        NoEcho noEcho;
        if (noEcho.active())
            err << "Password: " << std::flush;
        password = readLine();
        if (noEcho.active())
            err << '\n';
        // On a terminal a typing mistake would go unseen: the password is typed twice.
        if (noEcho.active() && confirm && !password.empty()) {
            err << "Password again: " << std::flush;
            const std::string again = readLine();
            err << '\n';
            if (again != password)
                throw std::runtime_error("the two passwords differ; nothing was changed");
        }
    }
    if (password.empty())
        throw UsageError{std::string("no password: set ") + variable +
                         " or give it on standard input"};
    return password;
}

// A limit given as a whole number (0 turns it off); `fallback` when it is not given.
uint64_t NumberOption(const Arguments& arguments, const std::string& name, uint64_t fallback) {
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

std::chrono::minutes ParseMinutes(const std::string& name, const std::string& text) {
    try {
        size_t used = 0;
        const int minutes = std::stoi(text, &used);
        if (used == text.size() && minutes > 0)
            return std::chrono::minutes(minutes);
    } catch (const std::exception&) {
    }
    throw UsageError{"--" + name + " must be a number of minutes above 0: '" + text + "'"};
}

std::vector<int> ParseCompanies(const std::string& list) {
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

// "DD/MM/YYYY" as stored ("YYYY-MM-DD 00:00:00").
std::string StoredDateOf(const std::string& text) {
    int day = 0, month = 0, year = 0;
    char tail = 0;
    if (text.size() != 10 ||
        std::sscanf(text.c_str(), "%2d/%2d/%4d%c", &day, &month, &year, &tail) != 3 ||
        text[2] != '/' || text[5] != '/' || !IsValidCivilDate(year, month, day))
        throw UsageError{"--date must be a date as DD/MM/YYYY: '" + text + "'"};
    return FormatTimestamp(CivilDateTime{year, month, day});
}

// Every command but init-demo works on a database that init-demo made: a mistyped or empty
// file, or another program's database, is refused, never turned into a new database of ours.
// Tables added since are created.
std::unique_ptr<Connection> OpenExistingDatabase(const std::string& path) {
    if (IsDatabaseUri(path)) {
        auto db = OpenDatabase(path);
        if (db->isEmpty() || !holdsServerTables(*db))
            throw std::runtime_error("database " + DatabaseForDisplay(path) +
                                     " holds no schema (run init-demo first)");
        CreateSchema(*db);
        return db;
    }
    if (!fs::exists(path))
        throw std::runtime_error("database " + path + " does not exist (run init-demo --db " +
                                 path + " first)");
    const auto noSchema = [&] {
        return std::runtime_error("database " + path + " holds no schema (run init-demo --db " +
                                  path + " first)");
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

} // namespace qv::server
