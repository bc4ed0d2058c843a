#pragma once

#include "base/periodic_task.h"

#include <chrono>
#include <functional>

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
    void check();

    std::function<bool()> m_reachable;
    std::function<void(bool)> m_report;
    bool m_serving = true; ///< what was reported last (read and written by the task only)
    PeriodicTask m_task;   ///< last: it starts once the rest is there
};

} // namespace qv::server
