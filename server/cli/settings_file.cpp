/*
 * Reads one command's section of an ini file into a map from name to value. The file is opened
 * once, checked through its descriptor and loaded whole; the parser then walks the text line by
 * line, carrying the current section and line number. The first line it cannot accept throws, so a
 * caller gets the complete map or none.
 */
#include "cli/settings_file.h"

#include "base/text.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qv::server {
namespace {

// Takes the cause from errno, so it has to be called right after the call that failed.
SettingsFileError unreadable(const std::string& path) {
    return SettingsFileError("no se puede leer el archivo de configuración " + path + ": " +
                             std::strerror(errno));
}

// The whole file, read from one descriptor that is checked first: a regular file that only
// its owner may write, as for the database (anyone else could give the server its settings).
std::string readPrivateFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        throw unreadable(path);
    // Closes the descriptor on every way out, the throws below included.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        throw unreadable(path);
    if (S_ISDIR(info.st_mode))
        throw SettingsFileError("el archivo de configuración " + path +
                                " es una carpeta, no un archivo");
    if (!S_ISREG(info.st_mode))
        throw SettingsFileError("el archivo de configuración " + path +
                                " no es un archivo regular");
    // 022 is the write bit of group and others: mode 0664 leaves 020 and is refused, 0644 leaves 0
    // and passes.
    if ((info.st_mode & 022) != 0) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
        throw SettingsFileError("otros usuarios pueden escribir el archivo de configuración " +
                                path + " (modo " + mode +
                                "); deje que solo su dueño lo escriba: chmod go-w " + path);
    }
    std::string content;
    char buffer[8192];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            throw unreadable(path);
        if (got == 0)
            return content;
        content.append(buffer, static_cast<size_t>(got));
    }
}

constexpr const char* kNotASetting = "no es una clave (nombre = valor)";

// Expects a trimmed line. The test for empty comes first because front() must not be called on an
// empty view.
bool isComment(std::string_view line) {
    return line.empty() || line.front() == ';' || line.front() == '#';
}

// A value without its comment: ";" after a blank starts one.
std::string_view withoutComment(std::string_view value) {
    // Starts at 1 because it looks at the character before. In "a;b ; note" the first ";" follows
    // a letter and stays, so the value is "a;b" and a blank.
    for (size_t i = 1; i < value.size(); ++i) {
        if (value[i] == ';' && (value[i - 1] == ' ' || value[i - 1] == '\t'))
            return value.substr(0, i);
    }
    return value;
}

} // namespace

std::map<std::string, std::string> ReadSettingsFile(const std::string& path,
                                                    const std::string& section,
                                                    const std::set<std::string>& known) {
    const std::string content = readPrivateFile(path);
    std::string_view text = content;
    // Drops a UTF-8 byte order mark, which would otherwise stick to the first line and keep a "["
    // there from being seen.
    if (text.substr(0, 3) == "\xEF\xBB\xBF")
        text.remove_prefix(3);
    std::map<std::string, std::string> values;
    std::string current;
    int number = 0;
    const auto refuse = [&](const std::string& problem) {
        throw SettingsFileError(path + " línea " + std::to_string(number) + ": " + problem);
    };
    // The test on number lets an empty file through once, as one blank line, and the map comes
    // back empty.
    while (!text.empty() || number == 0) {
        ++number;
        const size_t end = text.find('\n');
        const std::string_view line =
            Trimmed(end == std::string_view::npos ? text : text.substr(0, end));
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (isComment(line))
            continue;
        if (line.front() == '[') {
            const size_t close = line.find(']');
            if (close == std::string_view::npos)
                refuse(kNotASetting);
            current = std::string(Trimmed(line.substr(1, close - 1)));
            continue;
        }
        const size_t equals = line.find_first_of("=:");
        if (equals == std::string_view::npos)
            refuse(kNotASetting);
        const std::string name(Trimmed(line.substr(0, equals)));
        const std::string value(Trimmed(withoutComment(line.substr(equals + 1))));
        if (current != section)
            refuse("claves fuera de una sección [" + section + "] ([" + current + "])");
        if (!known.count(name))
            refuse("clave desconocida '" + name + "'");
        // emplace leaves an existing entry alone and reports false, which is how a repeated key is
        // noticed.
        if (!values.emplace(name, value).second)
            refuse("'" + name + "' se da dos veces");
    }
    return values;
}

} // namespace qv::server
