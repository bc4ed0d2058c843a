/*
 * Turns events into single log lines and hands them to a given sink, to the systemd journal or to
 * standard error. TerminalSafe and LogText share one escaping routine, appendSafe.
 * ServerLog::write drops lines below the log's level, escapes the rest and then picks the
 * destination under a mutex. Whether standard error is the journal is settled once, when the log
 * is constructed.
 */
#include "base/server_log.h"

#include "base/journal_entry.h"
#include "core/timestamptext.h"
#include "core/utf8text.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <sys/stat.h>
#include <unistd.h>

namespace qv::server {

namespace {

// LogLevelOf and LogLevelName both search this table, so a new level needs a row here and a case
// in syslogPriority. The names must be upper-case, since LogLevelOf upper-cases only its input.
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
    // Reached only by a value outside the enumeration, which then counts as info; LogLevelName
    // falls back the same way.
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
    // The variable is inherited even when standard error has since been redirected, so its
    // "device:inode" text is compared with the stream actually open.
    return std::to_string(status.st_dev) + ':' + std::to_string(status.st_ino) == stream;
}

std::optional<LogLevel> LogLevelOf(std::string_view name) {
    for (const auto& entry : kLevels) {
        const std::string_view known = entry.name;
        // The sizes are compared first because std::equal reads as many characters from name as
        // known has.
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

// Code points a terminal takes as controls or that change how a line reads: the C1 controls,
// the line and paragraph separators and the bidirectional formatting characters.
bool isControlPoint(uint32_t c) {
    return (c >= 0x80 && c <= 0x9F) || c == 0x2028 || c == 0x2029 || c == 0x061C || c == 0x200E ||
           c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

// Length of a UTF-8 sequence by its lead byte; 0 for a continuation byte (0x80 to 0xBF), which
// cannot start one. A lead such as 0xFF still gives 4 and is left to IsValidUtf8.
size_t sequenceLength(unsigned char lead) {
    return lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
}

uint32_t codePointOf(std::string_view sequence) {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(sequence[i]); };
    // The mask keeps the lead's payload bits: 0x1F for two bytes, 0x0F for three, 0x07 for four.
    // E2 80 AE gives 2, then 0x80, then 0x202E.
    uint32_t c = byte(0) & (0x7F >> sequence.size());
    for (size_t i = 1; i < sequence.size(); ++i)
        c = (c << 6) | (byte(i) & 0x3F);
    return c;
}

// The one rule for what reaches a log or a terminal: controls escaped ("\n", "\x1B",
// "\u009B"), so are bytes that are no UTF-8; with `backslashes`, "\\" too.
void appendSafe(std::string& out, std::string_view text, bool backslashes) {
    for (size_t i = 0; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x80) {
            if (isControl(byte))
                appendEscaped(out, byte);
            else if (backslashes && byte == '\\')
                out += "\\\\";
            else
                out += text[i];
            ++i;
            continue;
        }
        const size_t length = sequenceLength(byte);
        const std::string_view sequence = text.substr(i, length);
        // Only one byte is escaped and skipped, so reading resumes at the very next one: C3
        // followed by "(" gives "\xC3" and a plain "(".
        if (length == 0 || sequence.size() < length || !IsValidUtf8(sequence)) {
            appendEscaped(out, byte);
            ++i;
            continue;
        }
        const uint32_t c = codePointOf(sequence);
        if (isControlPoint(c)) {
            out += "\\u";
            // Four digits are enough, as the highest point isControlPoint accepts is U+2069.
            for (int shift = 12; shift >= 0; shift -= 4)
                out += kHex[(c >> shift) & 0xF];
        } else {
            out += sequence;
        }
        i += length;
    }
}

} // namespace

std::string TerminalSafe(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    // Backslashes stay single, so text that LogText has escaped keeps its escapes as they are when
    // the whole line passes through here.
    appendSafe(out, text, false);
    return out;
}

void ServerLog::write(std::string_view line, LogLevel level) {
    if (level < m_level)
        return;
    // Escaping touches no shared state and stays outside the lock. The sink runs inside it, so a
    // sink must not write to the same log.
    const std::string safe = TerminalSafe(line);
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
    // The cut counts bytes and may split a character; ValidUtf8 deals with the broken end before
    // the escaping.
    const std::string valid = ValidUtf8(kept);
    std::string out;
    out.reserve(valid.size() + 16);
    appendSafe(out, valid, true);
    // The length noted is that of the whole text: 300 bytes end in "... (300 bytes)" after the
    // first 200.
    if (clientText.size() > kept.size())
        out += "... (" + std::to_string(clientText.size()) + " bytes)";
    return out;
}

} // namespace qv::server
