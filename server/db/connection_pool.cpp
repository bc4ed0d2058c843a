#include "db/connection_pool.h"

#include "base/metrics.h"
#include "base/server_error.h"

#include <algorithm>

namespace qv::server {

ConnectionPool::Lease::~Lease() {
    // A lease that was moved from holds no connection, so each connection goes back once.
    if (m_connection)
        m_pool->giveBack(std::move(m_connection), m_owner);
}

ConnectionPool::ConnectionPool(Opener opener, Limits limits)
    : m_opener(std::move(opener)), m_max(limits.maxConnections > 0 ? limits.maxConnections : 1),
      m_reserve(std::min(limits.reserve, m_max - 1)), m_waitLimit(limits.waitLimit),
      m_ownerShare(limits.ownerShare) {}

// Under the lock: whether a caller of this priority and owner may take a connection now.
bool ConnectionPool::available(Priority priority, const std::string& owner) const {
    const size_t inUse = m_open - m_idle.size();
    // With a maximum of 8 and a reserve of 2, ordinary callers are refused once 6 are in use,
    // Reserved ones at 8.
    const size_t limit = priority == Priority::Reserved ? m_max : m_max - m_reserve;
    if (m_ownerShare > 0 && !owner.empty()) {
        const auto held = m_held.find(owner);
        if (held != m_held.end() && held->second >= m_ownerShare)
            return false;
    }
    return inUse < limit && (!m_idle.empty() || m_open < m_max);
}

ConnectionPool::Lease ConnectionPool::acquire(Priority priority, const std::string& owner) {
    std::unique_lock lock(m_mutex);
    const auto limit = std::chrono::steady_clock::now() + m_waitLimit;
    // In slices, so that a stop that comes meanwhile (nobody returns a connection for it)
    // ends the wait too.
    constexpr std::chrono::milliseconds kSlice(100);
    const auto waitStart = std::chrono::steady_clock::now();
    bool waited = false;
    while (!available(priority, owner)) {
        if (m_stop && m_stop())
            throw ServerError(ErrorCode::Cancelled, "El servidor se está deteniendo");
        const auto now = std::chrono::steady_clock::now();
        if (now >= limit) {
            metrics::CountPoolRefused();
            throw ServerError(ErrorCode::ResourceExhausted, "Servidor ocupado, intente de nuevo");
        }
        waited = true;
        m_returned.wait_until(lock, std::min(limit, now + kSlice));
    }
    if (waited)
        metrics::CountPoolWait(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - waitStart).count());
    const std::string counted = m_ownerShare > 0 ? owner : std::string();
    if (!counted.empty())
        ++m_held[counted];
    // Connections whose server went away (a restart of the database) are dropped here, not
    // lent: the call opens a fresh one in their place.
    std::vector<std::unique_ptr<Connection>> dropped;
    while (!m_idle.empty()) {
        auto connection = std::move(m_idle.back());
        m_idle.pop_back();
        if (connection->broken()) {
            --m_open;
            dropped.push_back(std::move(connection));
            continue;
        }
        connection->setInterrupt(m_stop);
        return Lease(*this, std::move(connection), counted);
    }
    ++m_open;
    lock.unlock();
    dropped.clear();
    try {
        auto connection = m_opener();
        connection->setInterrupt(m_stop);
        return Lease(*this, std::move(connection), counted);
    } catch (...) {
        lock.lock();
        --m_open;
        if (!counted.empty() && --m_held[counted] == 0)
            m_held.erase(counted);
        m_returned.notify_all();
        throw;
    }
}

std::unique_ptr<Connection> ConnectionPool::openDedicated() const {
    auto connection = m_opener();
    connection->setInterrupt(m_stop);
    return connection;
}

void ConnectionPool::giveBack(std::unique_ptr<Connection> connection, const std::string& owner) {
    // Drops the borrower's stop function and any transaction left open before the connection
    // becomes visible to others. The rollback runs outside the lock, so it holds nobody up.
    connection->setInterrupt({});
    connection->rollback();
    {
        std::lock_guard lock(m_mutex);
        m_idle.push_back(std::move(connection));
        if (!owner.empty()) {
            const auto held = m_held.find(owner);
            if (held != m_held.end() && --held->second == 0)
                m_held.erase(held);
        }
    }
    // Waiters differ in priority and owner: the one this return lets in may be any of them.
    m_returned.notify_all();
}

} // namespace qv::server
