#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace qv::server {

/// @brief A few threads that run jobs queued by client address, the addresses in turn: an
/// address's job waits behind one job of each other waiting address at most, however many
/// its neighbours queued; the addresses `preferred` names when a thread frees go before all
/// others (it is asked then, so an address that turned suspect meanwhile waits). A job
/// that waits holds no thread; a queue that is full refuses at once. Thread-safe; the
/// destructor runs what is queued, then joins.
class FairWorkers {
  public:
    struct Limits {
        size_t threads = 0;    ///< 0: the processor cores
        size_t perAddress = 8; ///< jobs of one address waiting at once
        size_t total = 1024;   ///< jobs waiting at once over all addresses
    };

    using Preferred = std::function<bool(const std::string& address)>;

    /// @brief `preferred` is called with the workers' lock held; it must not call back.
    explicit FairWorkers(Limits limits, Preferred preferred = {});
    ~FairWorkers();
    FairWorkers(const FairWorkers&) = delete;
    FairWorkers& operator=(const FairWorkers&) = delete;

    /// @brief Queues `job` for `address`; false (nothing queued) when its queue or the whole
    /// is full.
    bool submit(const std::string& address, std::function<void()> job);

  private:
    void work();

    Limits m_limits;
    Preferred m_preferred;
    std::mutex m_mutex;
    std::condition_variable m_ready;
    std::unordered_map<std::string, std::deque<std::function<void()>>> m_queues;
    std::deque<std::string> m_order; ///< the addresses with jobs, in the order they are served
    size_t m_waiting = 0;
    bool m_stopping = false;
    std::vector<std::thread> m_threads;
};

} // namespace qv::server
