#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qv::server::bench {

/// @brief Makes a loopback server see its clients coming from another loopback address:
/// listens on 127.0.0.1 (a free port) and forwards each connection to `port` of 127.0.0.1,
/// connecting from `source` ("127.0.0.20"). Stops and closes every connection when destroyed.
class SourceRelay {
  public:
    SourceRelay(const std::string& source, int port);
    ~SourceRelay();
    SourceRelay(const SourceRelay&) = delete;
    SourceRelay& operator=(const SourceRelay&) = delete;

    /// @brief "127.0.0.1:<port>" to connect to.
    std::string address() const { return "127.0.0.1:" + std::to_string(m_port); }

  private:
    void accept();
    void relay(int client);

    std::string m_source;
    int m_target;
    int m_listener = -1;
    int m_port = 0;
    std::atomic<bool> m_stopping{false};
    std::mutex m_mutex;
    std::vector<int> m_sockets;
    std::vector<std::thread> m_threads;
    std::thread m_acceptor;
};

} // namespace qv::server::bench
