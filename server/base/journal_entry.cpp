/*
 * Turns a log line into a text of "NAME=value" lines and sends it as one datagram to a Unix
 * socket. JournalEntry writes the fixed fields first, then walks the line word by word and copies
 * the values of the words kFields lists. SendToJournal opens a socket for each entry and keeps no
 * state between calls.
 */
#include "base/journal_entry.h"

#include "core/uniquefd.h"

#include <cctype>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>

namespace qv::server {
namespace {

// Each word includes its "=", so "users=3" does not match "user=". The position in this table is
// also the index into `seen`.
constexpr struct {
    std::string_view word;
    const char* field;
} kFields[] = {{"user=", "QV_USER"},
               {"company=", "QV_COMPANY"},
               {"session=", "QV_SESSION"},
               {"peer=", "QV_PEER"}};

// "Login" passes; "login" and "Login:" do not. The casts matter because the ctype functions are
// undefined for negative char values.
bool isCallName(std::string_view word) {
    if (word.empty() || !std::isupper(static_cast<unsigned char>(word.front())))
        return false;
    for (const char c : word)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_')
            return false;
    return true;
}

// A word's value without the quotes the log puts around a client's text, and without the
// colon that ends a line's fields ("peer=ipv4:127.0.0.1:5000: 76 documentos").
std::string_view valueOf(std::string_view value) {
    // "'ANA'" gives ANA, and a quote that never closes gives the rest of the text. A colon inside
    // quotes stays, as it belongs to the client's text.
    if (value.size() >= 2 && value.front() == '\'') {
        const size_t close = value.find('\'', 1);
        return value.substr(1, close == std::string_view::npos ? value.size() - 1 : close - 1);
    }
    if (!value.empty() && value.back() == ':')
        value.remove_suffix(1);
    return value;
}

} // namespace

std::string JournalEntry(std::string_view line, int priority) {
    // A line feed inside `line` would end MESSAGE early and turn the rest into a field of its own.
    std::string entry = "MESSAGE=" + std::string(line) + "\nPRIORITY=" + std::to_string(priority) +
                        "\nSYSLOG_IDENTIFIER=qvorpane-server\n";
    const std::string_view first = line.substr(0, line.find(' '));
    if (isCallName(first))
        entry += "QV_CALL=" + std::string(first) + '\n';
    bool seen[std::size(kFields)] = {};
    size_t at = 0;
    while (at < line.size()) {
        // The last word has no blank after it: find gives npos, and the minimum brings it back to
        // the line's length.
        size_t end = std::min(line.find(' ', at), line.size());
        for (size_t i = 0; i < std::size(kFields); ++i) {
            const std::string_view name = kFields[i].word;
            if (line.substr(at, name.size()) != name)
                continue;
            const size_t start = at + name.size();
            // A quoted value (a client's text) may hold blanks: it ends at its quote.
            if (start < line.size() && line[start] == '\'') {
                // In "user='A B' x" the closing quote is at 9, so the word ends at 10, the value
                // is A B and the walk goes on at 11, past the blank.
                const size_t close = line.find('\'', start + 1);
                end = close == std::string_view::npos ? line.size() : close + 1;
            }
            if (!seen[i]) // the first is the call's own; a later one is part of a text
                entry += std::string(kFields[i].field) + '=' +
                         std::string(valueOf(line.substr(start, end - start))) + '\n';
            seen[i] = true;
        }
        at = end + 1;
    }
    return entry;
}

bool SendToJournal(const std::string& entry, const char* socketPath) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // A path as long as sun_path is refused too, since strcpy also writes the ending null.
    if (std::strlen(socketPath) >= sizeof address.sun_path)
        return false;
    std::strcpy(address.sun_path, socketPath);
    const UniqueFd fd(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!fd.valid())
        return false;
    // A failed send returns -1, which differs from the size and so gives false. MSG_NOSIGNAL keeps
    // a closed peer from raising SIGPIPE.
    return ::sendto(fd.get(), entry.data(), entry.size(), MSG_NOSIGNAL,
                    reinterpret_cast<const sockaddr*>(&address),
                    sizeof address) == static_cast<ssize_t>(entry.size());
}

} // namespace qv::server
