#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <string_view>

namespace qv::server {

/// @brief The server's own log: one line an event (log-ins, Set_Appserver, refusals).
/// Passwords and tokens never go into it. Thread-safe.
class ServerLog {
  public:
    using Sink = std::function<void(const std::string& line)>;

    /// @brief Lines go to `sink`; without one, to standard error with the local time.
    explicit ServerLog(Sink sink = {});

    /// @brief Writes one line; a control character in it is written escaped, so no text
    /// can start a line of its own.
    void write(std::string_view line);

  private:
    Sink m_sink;
    std::mutex m_mutex;
};

/// @brief A client's text as the log shows it: control characters and backslashes escaped
/// ("\\n", "\\x1B", "\\\\"), bytes that are no UTF-8 shown as U+FFFD, cut after
/// kLogTextBytes bytes with its length noted ("... (52428800 bytes)").
std::string LogText(std::string_view clientText);

/// @brief How much of one client text the log keeps.
inline constexpr size_t kLogTextBytes = 200;

} // namespace qv::server
