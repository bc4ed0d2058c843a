#pragma once

#include "core/uniquefd.h"

#include <string>
#include <thread>

namespace qv::server {

class ServerLog;

/// @brief serve's --metrics-listen: a plain HTTP listener that answers "GET /metrics" with
/// the server's figures in Prometheus' text format (metrics::MetricsText), and 404 to any
/// other path. One request a connection, answered in turn by one thread; a client that says
/// nothing for two seconds is let go. It stops when destroyed.
class MetricsEndpoint {
  public:
    /// @brief Listens on "HOST:PORT" ("[::1]:9464" for IPv6; port 0 picks a free one).
    /// @throws UsageError for an address that is no HOST:PORT, ServerError (Internal) when it
    /// cannot listen there.
    MetricsEndpoint(const std::string& address, ServerLog& log);
    ~MetricsEndpoint();
    MetricsEndpoint(const MetricsEndpoint&) = delete;
    MetricsEndpoint& operator=(const MetricsEndpoint&) = delete;

    /// @brief The address it listens on, with the port it got ("127.0.0.1:9464").
    const std::string& address() const { return m_address; }

  private:
    void serve();
    void answer(int client);

    ServerLog& m_log;
    UniqueFd m_listener;
    UniqueFd m_wakeRead;
    UniqueFd m_wakeWrite;
    std::string m_address;
    std::thread m_thread;
};

} // namespace qv::server
