/*
 * Two structures under one mutex carry the turns: a queue of jobs for each address, and an order
 * that holds once each address whose queue is not empty. submit() fills both and wakes one thread.
 * work() picks an address from the order, pops its oldest job and runs it after releasing the
 * lock, so a long job holds up neither submitters nor other workers.
 */
#include "rpc/fair_workers.h"

#include <algorithm>

namespace qv::server {

FairWorkers::FairWorkers(Limits limits, Preferred preferred)
    : m_limits(limits), m_preferred(std::move(preferred)) {
    const size_t threads = m_limits.threads > 0
                               ? m_limits.threads
                               : std::max<size_t>(2, std::thread::hardware_concurrency());
    for (size_t i = 0; i < threads; ++i)
        m_threads.emplace_back([this] { work(); });
}

FairWorkers::~FairWorkers() {
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
    }
    m_ready.notify_all();
    for (std::thread& thread : m_threads)
        thread.join();
}

bool FairWorkers::submit(const std::string& address, std::function<void()> job) {
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        auto& queue = m_queues[address];
        if (m_stopping || queue.size() >= m_limits.perAddress || m_waiting >= m_limits.total) {
            // The lookup above creates an empty queue for a new address; a refusal must not leave
            // it behind.
            if (queue.empty())
                m_queues.erase(address);
            return false;
        }
        // Only the first job enters the address: a second entry would outlive the queue, which
        // work() erases once empty.
        if (queue.empty())
            m_order.push_back(address);
        queue.push_back(std::move(job));
        ++m_waiting;
    }
    m_ready.notify_one();
    return true;
}

void FairWorkers::work() {
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_ready.wait(lock, [this] { return m_stopping || !m_order.empty(); });
            if (m_order.empty())
                return; // stopping, nothing left
            auto next = m_order.begin();
            if (m_preferred) {
                const auto preferred = std::find_if(m_order.begin(), m_order.end(), m_preferred);
                if (preferred != m_order.end())
                    next = preferred;
            }
            const std::string address = std::move(*next);
            m_order.erase(next);
            auto found = m_queues.find(address);
            job = std::move(found->second.front());
            found->second.pop_front();
            --m_waiting;
            // Without a preference, A with three jobs and B with one run as A1, B1, A2, A3.
            if (found->second.empty())
                m_queues.erase(found);
            else
                m_order.push_back(address); // its next job after one of each other address
        }
        job();
    }
}

} // namespace qv::server
