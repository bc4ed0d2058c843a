/*
 * Reads the command line into an Arguments value and turns option texts into checked numbers,
 * dates, switches and company codes. ParseArguments comes first; AddSettingsFile may then fill the
 * gaps, and the other readers work on the result. Wrong option texts are reported by throwing
 * UsageError with a message in Spanish for the user. ReadPassword takes passwords from the
 * environment or standard input, and OpenExistingDatabase hands out a database only after finding
 * a table of the server in it.
 */
#include "cli/arguments.h"

#include "base/option_text.h"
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
        // m_active is set only when the echo was really switched off, so the destructor restores
        // nothing it did not change and ReadPassword prompts only on a terminal.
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
            // WHERE 1 = 0 lets no row count, yet the statement still fails when the table is
            // missing. One of the two tables is enough for true, and an exception of any standard
            // kind counts as a missing table.
            QueryRow(db, std::string("SELECT COUNT(*) FROM ") + table + " WHERE 1 = 0");
            return true;
        } catch (const std::exception&) {
        }
    }
    return false;
}

} // namespace

// The reference points into values, so it holds only until that entry is removed.
const std::string& Arguments::required(const std::string& name) const {
    const auto it = values.find(name);
    if (it == values.end() || it->second.empty())
        throw UsageError{MissingOptionText(name)};
    return it->second;
}

std::string Arguments::optional(const std::string& name) const {
    const auto it = values.find(name);
    return it == values.end() ? std::string() : it->second;
}

Arguments ParseArguments(int argc, char** argv, const std::set<std::string>& valueOptions,
                         const std::set<std::string>& flagOptions) {
    Arguments arguments;
    // argv[1] must exist; RunCommandLine tests argc before it gets here.
    arguments.command = argv[1];
    for (int i = 2; i < argc; ++i) {
        const std::string word = argv[i];
        if (word.rfind("--", 0) != 0)
            throw UsageError{"argumento inesperado '" + word + "'"};
        const std::string name = word.substr(2);
        if (flagOptions.count(name)) {
            arguments.flags.insert(name);
        } else if (valueOptions.count(name)) {
            if (i + 1 >= argc)
                throw UsageError{"--" + name + " requiere un valor"};
            // The next word is taken as it stands, even if it begins with "--". A repeated option
            // keeps its last value.
            arguments.values[name] = argv[++i];
        } else {
            throw UsageError{UnknownOptionText(name, arguments.command)};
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
    // An option given on the command line with an empty text is in the map too, so the file does
    // not replace it.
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
    // text is lower-case by now, so the option is read again to show what was typed.
    throw UsageError{"--" + name + " debe ser on u off: '" + arguments.optional(name) + "'"};
}

namespace {

// A line of standard input without its line end.
std::string readLine() {
    std::string line;
    std::getline(std::cin, line);
    // getline has already taken the "\n"; the loop removes the "\r" that input with Windows line
    // ends leaves behind.
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
        line.pop_back();
    return line;
}

} // namespace

std::string ReadPassword(const char* variable, std::ostream& err, bool confirm) {
    // A variable that is set but empty counts as unset. A password found here is returned at once,
    // without the second request that confirm asks for.
    if (const char* fromEnvironment = std::getenv(variable); fromEnvironment && *fromEnvironment)
        return fromEnvironment;
    std::string password;
    {
        // The block bounds the life of noEcho: echo is back on before the function goes on, and
        // also when the exception below leaves it.
        NoEcho noEcho;
        if (noEcho.active())
            err << "Contraseña: " << std::flush;
        password = readLine();
        // With echo off the user's Enter does not show, so the line end is written here.
        if (noEcho.active())
            err << '\n';
        // On a terminal a typing mistake would go unseen: the password is typed twice.
        if (noEcho.active() && confirm && !password.empty()) {
            err << "Repita la contraseña: " << std::flush;
            const std::string again = readLine();
            err << '\n';
            if (again != password)
                throw std::runtime_error("las dos contraseñas no coinciden; no se cambió nada");
        }
    }
    if (password.empty())
        throw UsageError{std::string("falta la contraseña: póngala en ") + variable +
                         " o en la entrada estándar"};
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
        // stoull accepts leading blanks and signs and would turn "-1" into a huge number;
        // demanding a digit in front rules these out. "12x" fails because used is 2 and the size
        // 3.
        if (used == text.size() && std::isdigit(static_cast<unsigned char>(text.front())) &&
            value <= kLargest)
            return value;
    } catch (const std::exception&) {
    }
    throw UsageError{"--" + name + " debe ser un número entero de 0 a " + std::to_string(kLargest) +
                     ": '" + text + "'"};
}

std::chrono::minutes ParseMinutes(const std::string& name, const std::string& text) {
    try {
        size_t used = 0;
        const int minutes = std::stoi(text, &used);
        // stoi stops at the first character that does not fit, so "15x" would read as 15 if used
        // were not compared with the size.
        if (used == text.size() && minutes > 0)
            return std::chrono::minutes(minutes);
    } catch (const std::exception&) {
    }
    throw UsageError{"--" + name + " debe ser un número de minutos mayor que 0: '" + text + "'"};
}

std::vector<int> ParseCompanies(const std::string& list) {
    std::vector<int> companies;
    std::stringstream in(list);
    std::string item;
    while (std::getline(in, item, ',')) {
        // An empty item, as in "1,,2", makes stoi throw and so refuses the whole list. The
        // exception thrown below for a code out of range ends in the same handler.
        try {
            size_t used = 0;
            const int code = std::stoi(item, &used);
            if (used != item.size() || code < 1 || code > 32767)
                throw std::invalid_argument(item);
            companies.push_back(code);
        } catch (const std::exception&) {
            throw UsageError{"--companies debe ser una lista de códigos de empresa separados por "
                             "comas: '" +
                             list + "'"};
        }
    }
    // An empty list gives the loop no item at all, so it has to be refused here.
    if (companies.empty())
        throw UsageError{"--companies requiere al menos una empresa"};
    return companies;
}

// "DD/MM/YYYY" as stored ("YYYY-MM-DD 00:00:00").
std::string StoredDateOf(const std::string& text) {
    int day = 0, month = 0, year = 0;
    char tail = 0;
    if (text.size() != 10 ||
        std::sscanf(text.c_str(), "%2d/%2d/%4d%c", &day, &month, &year, &tail) != 3 ||
        text[2] != '/' || text[5] != '/' || !IsValidCivilDate(year, month, day))
        throw UsageError{"--date debe ser una fecha DD/MM/AAAA: '" + text + "'"};
    return FormatTimestamp(CivilDateTime{year, month, day});
}

// Every command but init-demo works on a database that init-demo made: a mistyped or empty
// file, or another program's database, is refused, never turned into a new database of ours.
// Tables added since are created.
std::unique_ptr<Connection> OpenExistingDatabase(const std::string& path) {
    if (IsDatabaseUri(path)) {
        auto db = OpenDatabase(path);
        // A URI gets none of the file tests below, so the database is opened first and judged by
        // its tables.
        if (db->isEmpty() || !holdsServerTables(*db))
            throw std::runtime_error("la base de datos " + DatabaseForDisplay(path) +
                                     " no tiene el esquema (ejecute primero init-demo)");
        CreateSchema(*db);
        return db;
    }
    if (!fs::exists(path))
        throw std::runtime_error("la base de datos " + path +
                                 " no existe (ejecute primero init-demo --db " + path + ")");
    const auto noSchema = [&] {
        return std::runtime_error("la base de datos " + path +
                                  " no tiene el esquema (ejecute primero init-demo --db " + path +
                                  ")");
    };
    std::error_code ec;
    // When the size cannot be read, file_size returns the largest value and not 0, so the decision
    // is left to opening the file.
    if (fs::file_size(path, ec) == 0) // opened, an empty file would become a database
        throw noSchema();
    auto db = OpenDatabase(path, {.create = false});
    if (db->isEmpty() || !holdsServerTables(*db))
        throw noSchema();
    // Runs only after the checks, so that a refused database gets no tables.
    CreateSchema(*db);
    return db;
}

} // namespace qv::server
