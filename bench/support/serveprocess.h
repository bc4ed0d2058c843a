#pragma once

#include <csignal>
#include <string>
#include <sys/types.h>
#include <vector>

namespace qv::server::bench {

/// @brief A `qvorpane-server serve` process on a loopback port of its choosing, for as long
/// as the object lives (or until stop).
class ServeProcess {
  public:
    /// @brief Starts `program serve --db database --listen 127.0.0.1:0 --output output`,
    /// then `extra`, and reads the address it prints. Its standard error goes to /dev/null
    /// when `quiet` (a log line per refused call would drown the figures).
    /// @throws std::runtime_error when it does not start.
    ServeProcess(const std::string& program, const std::string& database, const std::string& output,
                 const std::vector<std::string>& extra = {}, bool quiet = true);
    ~ServeProcess() { stop(); }
    ServeProcess(const ServeProcess&) = delete;
    ServeProcess& operator=(const ServeProcess&) = delete;

    const std::string& address() const { return m_address; }
    pid_t pid() const { return m_pid; }

    /// @brief Sends `signal` and waits for the process; its wait status, -1 when it had ended.
    int stop(int signal = SIGTERM);

  private:
    pid_t m_pid = -1;
    std::string m_address;
};

} // namespace qv::server::bench
