/*
 * Runs a task on its own thread, which sleeps on a condition variable between runs so that the
 * destructor can wake it before the interval is over.
 */
#include "base/periodic_task.h"

namespace qv::server {

// The thread starts here and uses the mutex, the flag and the condition at once, so m_thread must
// stay the last member declared.
PeriodicTask::PeriodicTask(std::function<void()> task, std::chrono::milliseconds interval,
                           First first)
    : m_task(std::move(task)), m_interval(interval), m_thread([this, first] { run(first); }) {}

PeriodicTask::~PeriodicTask() {
    {
        std::lock_guard lock(m_mutex);
        // Set under the mutex, so the change cannot fall between the thread's test of the flag and
        // its sleep, where the wake-up would be lost.
        m_stopping = true;
    }
    m_wake.notify_all();
    m_thread.join();
}

void PeriodicTask::run(First first) {
    for (bool wait = first == First::AfterInterval;; wait = true) {
        if (wait) {
            std::unique_lock lock(m_mutex);
            if (m_wake.wait_for(lock, m_interval, [this] { return m_stopping; }))
                return;
        }
        try {
            // Called without the lock, so the destructor can set the flag while a task is running.
            m_task();
        } catch (...) {
            // the next run tries again
        }
    }
}

} // namespace qv::server
