#pragma once

#include "base/periodic_task.h"

#include <chrono>
#include <functional>
#include <optional>

namespace qv::server {

/// @brief Keeps a server's standard health status (grpc.health.v1.Health) true to its
/// database: every `interval` it asks `reachable` and reports SERVING or NOT_SERVING through
/// `report`. NOT_SERVING once the database has not answered for one interval (the checks
/// since the first failed one all failed), SERVING at the first good check: a database back
/// within one interval leaves every instance serving, so that balancing clients never find
/// them all refusing at once. While the database does not answer it is asked again every
/// tenth of an interval, so that its return shows at once. Runs on a thread of its own from
/// construction to destruction.
class HealthWatch {
  public:
    HealthWatch(std::function<bool()> reachable, std::function<void(bool serving)> report,
                std::chrono::milliseconds interval);
    /// @brief Stops the thread (at once, not at the next interval).
    ~HealthWatch();
    HealthWatch(const HealthWatch&) = delete;
    HealthWatch& operator=(const HealthWatch&) = delete;

  private:
    void tick();
    void check();

    std::function<bool()> m_reachable;
    std::function<void(bool)> m_report;
    bool m_serving = true; ///< what was reported last (read and written by the task only)
    /// When the first of the failed checks in a row began (the task's too); empty while the
    /// last check answered.
    std::optional<std::chrono::steady_clock::time_point> m_failingSince;
    std::chrono::milliseconds m_interval;
    std::optional<std::chrono::steady_clock::time_point> m_lastCheck; ///< the task's too
    PeriodicTask m_task; ///< last: it starts once the rest is there
};

} // namespace qv::server
