#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace qv::server {

/// @brief Runs `task` every `interval` (the first time one interval after construction, or
/// at once) on a thread of its own until destroyed. An exception of the task is dropped: the
/// next run tries again.
class PeriodicTask {
  public:
    enum class First { AfterInterval, AtOnce };

    PeriodicTask(std::function<void()> task, std::chrono::milliseconds interval,
                 First first = First::AfterInterval);
    /// @brief Stops the thread at once (a running task is waited for).
    ~PeriodicTask();
    PeriodicTask(const PeriodicTask&) = delete;
    PeriodicTask& operator=(const PeriodicTask&) = delete;

  private:
    void run(First first);

    std::function<void()> m_task;
    std::chrono::milliseconds m_interval;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stopping = false;
    std::thread m_thread;
};

} // namespace qv::server
