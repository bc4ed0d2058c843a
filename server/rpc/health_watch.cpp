/*
 * Asks a database check again and again on a thread of its own and reports only when the answer
 * changes.
 */
#include "rpc/health_watch.h"

namespace qv::server {

HealthWatch::HealthWatch(std::function<bool()> reachable, std::function<void(bool)> report,
                         std::chrono::milliseconds interval)
    : m_reachable(std::move(reachable)), m_report(std::move(report)), m_interval(interval),
      m_thread([this] { run(); }) {}

HealthWatch::~HealthWatch() {
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    m_thread.join();
}

void HealthWatch::run() {
    // Starting from true, a good first answer reports nothing, while a bad one is reported at
    // once.
    bool last = true;
    for (;;) {
        bool serving = false;
        try {
            serving = m_reachable();
        } catch (...) {
            serving = false;
        }
        if (serving != last)
            m_report(serving);
        last = serving;
        std::unique_lock lock(m_mutex);
        // Testing the flag under the mutex catches a stop requested while the check was running.
        if (m_wake.wait_for(lock, m_interval, [this] { return m_stopping; }))
            return;
    }
}

} // namespace qv::server
