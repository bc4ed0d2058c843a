#include "base/server_log.h"

#include "base/journal_entry.h"
#include "core/timestamptext.h"
#include "core/utf8text.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <iostream>
#include <sys/stat.h>
#include <unistd.h>

namespace qv::server {

namespace {

constexpr struct {
    LogLevel level;
    const char* name;
} kLevels[] = {{LogLevel::Debug, "DEBUG"},
               {LogLevel::Info, "INFO"},
               {LogLevel::Warning, "WARNING"},
               {LogLevel::Error, "ERROR"}};

// The syslog priority of a level, as the journal reads it from "<N>" at a line's start.
int syslogPriority(LogLevel level) {
    switch (level) {
    case LogLevel::Debug:
        return 7;
    case LogLevel::Info:
        return 6;
    case LogLevel::Warning:
        return 4;
    case LogLevel::Error:
        return 3;
    }
    return 6;
}

} // namespace

int SyslogPriority(LogLevel level) {
    return syslogPriority(level);
}

bool StandardErrorIsTheJournal() {
    const char* stream = std::getenv("JOURNAL_STREAM");
    struct stat status {};
    if (!stream || ::fstat(STDERR_FILENO, &status) != 0)
        return false;
    return std::to_string(status.st_dev) + ':' + std::to_string(status.st_ino) == stream;
}

std::optional<LogLevel> LogLevelOf(std::string_view name) {
    for (const auto& entry : kLevels) {
        const std::string_view known = entry.name;
        if (known.size() == name.size() &&
            std::equal(known.begin(), known.end(), name.begin(), [](char a, char b) {
                return a == std::toupper(static_cast<unsigned char>(b));
            }))
            return entry.level;
    }
    return std::nullopt;
}

const char* LogLevelName(LogLevel level) {
    for (const auto& entry : kLevels)
        if (entry.level == level)
            return entry.name;
    return "INFO";
}

ServerLog::ServerLog(Sink sink, LogLevel level)
    : m_sink(std::move(sink)), m_level(level), m_toJournal(StandardErrorIsTheJournal()) {}

namespace {

const char* kHex = "0123456789ABCDEF";

void appendEscaped(std::string& out, unsigned char c) {
    switch (c) {
    case '\n':
        out += "\\n";
        return;
    case '\r':
        out += "\\r";
        return;
    case '\t':
        out += "\\t";
        return;
    default:
        out += "\\x";
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
    }
}

bool isControl(unsigned char c) {
    return c < 0x20 || c == 0x7F;
}

} // namespace

void ServerLog::write(std::string_view line, LogLevel level) {
    if (level < m_level)
        return;
    std::string safe;
    safe.reserve(line.size());
    for (const char c : line) {
        if (isControl(static_cast<unsigned char>(c)))
            appendEscaped(safe, static_cast<unsigned char>(c));
        else
            safe += c;
    }
    std::lock_guard lock(m_mutex);
    if (m_sink)
        m_sink(safe); // a given sink keeps the lines as they are written
    else if (m_toJournal && SendToJournal(JournalEntry(safe, syslogPriority(level))))
        return; // the journal has it, with its fields
    else if (m_toJournal)
        std::cerr << '<' << syslogPriority(level) << '>' << LogLevelName(level) << ' ' << safe
                  << std::endl;
    else
        std::cerr << FormatTimestamp(LocalNow()) << ' ' << LogLevelName(level) << ' ' << safe
                  << std::endl;
}

std::string LogText(std::string_view clientText) {
    const std::string_view kept = clientText.substr(0, kLogTextBytes);
    const std::string valid = ValidUtf8(kept);
    std::string out;
    out.reserve(valid.size() + 16);
    for (const char c : valid) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte == '\\')
            out += "\\\\";
        else if (isControl(byte))
            appendEscaped(out, byte);
        else
            out += c;
    }
    if (clientText.size() > kept.size())
        out += "... (" + std::to_string(clientText.size()) + " bytes)";
    return out;
}

} // namespace qv::server
