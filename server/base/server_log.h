#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace qv::server {

/// @brief How much an event of the log matters; a log keeps the events of its level and above.
enum class LogLevel { Debug, Info, Warning, Error };

/// @brief "debug", "info", "warning" or "error" (any case); nullopt for another text.
std::optional<LogLevel> LogLevelOf(std::string_view name);

/// @brief The name standard error shows: "DEBUG", "INFO", "WARNING", "ERROR".
const char* LogLevelName(LogLevel level);

/// @brief The syslog priority of a level: 7 debug, 6 info, 4 warning, 3 error.
int SyslogPriority(LogLevel level);

/// @brief Whether standard error is the stream systemd connected to the journal
/// (JOURNAL_STREAM names its device and inode): the journal then stamps the time and reads
/// a line's priority from its "<N>" start.
bool StandardErrorIsTheJournal();

/// @brief The server's own log: one line an event (log-ins, Set_Appserver, refusals), each
/// naming its call, user and peer. Passwords and tokens never go into it. Thread-safe.
class ServerLog {
  public:
    using Sink = std::function<void(const std::string& line)>;

    /// @brief Lines of `level` and above go to `sink`; without one, to standard error, each
    /// after the local time and its level ("2024-03-31 08:00:00 WARNING Login refused ..."),
    /// or, when standard error is systemd's journal stream (JOURNAL_STREAM), to the journal
    /// as entries with their priority and fields (JournalEntry), or where its socket takes
    /// none, to standard error after the syslog priority instead of the time
    /// ("<4>WARNING Login refused ...").
    explicit ServerLog(Sink sink = {}, LogLevel level = LogLevel::Info);

    /// @brief Writes one line as TerminalSafe gives it, so no text can start a line of its
    /// own or send a terminal its controls.
    void write(std::string_view line, LogLevel level = LogLevel::Info);

    /// @brief A refusal or a fault the server goes on after.
    void warning(std::string_view line) { write(line, LogLevel::Warning); }

  private:
    Sink m_sink;
    LogLevel m_level;
    bool m_toJournal;
    std::mutex m_mutex;
};

/// @brief Every line the server writes to a log or a terminal: each C0 and C1 control, the
/// line and paragraph separators and the bidirectional formatting characters escaped
/// ("\\n", "\\x1B", "\\u009B", "\\u202E"), and so is each byte that is no UTF-8.
std::string TerminalSafe(std::string_view text);

/// @brief A client's text as the log shows it: escaped as TerminalSafe does and its
/// backslashes too ("\\\\"), bytes that are no UTF-8 shown as U+FFFD, cut after
/// kLogTextBytes bytes with its length noted ("... (52428800 bytes)").
std::string LogText(std::string_view clientText);

/// @brief How much of one client text the log keeps.
inline constexpr size_t kLogTextBytes = 200;

} // namespace qv::server
