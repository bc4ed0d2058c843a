#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace qv::server {

/// @brief Keeps a server's standard health status (grpc.health.v1.Health) true to its
/// database: every `interval` it asks `reachable` and reports SERVING or NOT_SERVING through
/// `report`. Runs on a thread of its own from construction to destruction.
class HealthWatch {
  public:
    HealthWatch(std::function<bool()> reachable, std::function<void(bool serving)> report,
                std::chrono::milliseconds interval);
    /// @brief Stops the thread (at once, not at the next interval).
    ~HealthWatch();
    HealthWatch(const HealthWatch&) = delete;
    HealthWatch& operator=(const HealthWatch&) = delete;

  private:
    void run();

    std::function<bool()> m_reachable;
    std::function<void(bool)> m_report;
    std::chrono::milliseconds m_interval;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stopping = false;
    std::thread m_thread;
};

} // namespace qv::server
