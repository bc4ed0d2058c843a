#include "rpc/health_watch.h"

namespace qv::server {

HealthWatch::HealthWatch(std::function<bool()> reachable, std::function<void(bool)> report,
                         std::chrono::milliseconds interval)
    : m_reachable(std::move(reachable)), m_report(std::move(report)),
      m_task([this] { check(); }, interval, PeriodicTask::First::AtOnce) {}

HealthWatch::~HealthWatch() = default;

void HealthWatch::check() {
    bool serving = false;
    try {
        serving = m_reachable();
    } catch (...) {
        serving = false;
    }
    if (serving != m_serving)
        m_report(serving);
    m_serving = serving;
}

} // namespace qv::server
