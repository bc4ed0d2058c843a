/*
 * Turns a yes-or-no probe into reports of changes only. The periodic task calls tick(), which
 * decides whether a check is due; check() asks the probe and holds a failure back until it has
 * lasted.
 */
#include "rpc/health_watch.h"

#include <algorithm>

namespace qv::server {

HealthWatch::HealthWatch(std::function<bool()> reachable, std::function<void(bool)> report,
                         std::chrono::milliseconds interval)
    : m_reachable(std::move(reachable)), m_report(std::move(report)), m_interval(interval),
      m_task([this] { tick(); }, std::max(interval / 10, std::chrono::milliseconds(1)),
             PeriodicTask::First::AtOnce) {}

HealthWatch::~HealthWatch() = default;

void HealthWatch::tick() {
    const auto now = std::chrono::steady_clock::now();
    if (!m_failingSince && m_lastCheck && now - *m_lastCheck < m_interval)
        return;
    m_lastCheck = now;
    check();
}

void HealthWatch::check() {
    const auto started = std::chrono::steady_clock::now();
    bool serving = false;
    try {
        serving = m_reachable();
    } catch (...) {
        // A probe that throws counts as one that did not answer.
        serving = false;
    }
    if (serving) {
        m_failingSince.reset();
    } else {
        if (!m_failingSince)
            m_failingSince = started;
        // With a 10 s interval, a failure begun at 0 s stays unreported if its check ends at 9 s.
        if (std::chrono::steady_clock::now() - *m_failingSince < m_interval)
            return;
    }
    if (serving != m_serving)
        m_report(serving);
    m_serving = serving;
}

} // namespace qv::server
