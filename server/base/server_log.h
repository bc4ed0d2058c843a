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

    void write(std::string_view line);

  private:
    Sink m_sink;
    std::mutex m_mutex;
};

} // namespace qv::server
