#include "db/connection_pool.h"

#include "base/server_error.h"

#include <algorithm>

namespace qv::server {

ConnectionPool::Lease::~Lease() {
    if (m_connection)
        m_pool->giveBack(std::move(m_connection));
}

ConnectionPool::ConnectionPool(Opener opener, size_t maxConnections, size_t reserve,
                               std::chrono::milliseconds waitLimit)
    : m_opener(std::move(opener)), m_max(maxConnections > 0 ? maxConnections : 1),
      m_reserve(std::min(reserve, m_max - 1)), m_waitLimit(waitLimit) {}

// Under the lock: whether a caller of this priority may take a connection now.
bool ConnectionPool::available(Priority priority) const {
    const size_t inUse = m_open - m_idle.size();
    const size_t limit = priority == Priority::Reserved ? m_max : m_max - m_reserve;
    return inUse < limit && (!m_idle.empty() || m_open < m_max);
}

ConnectionPool::Lease ConnectionPool::acquire(Priority priority) {
    std::unique_lock lock(m_mutex);
    const auto limit = std::chrono::steady_clock::now() + m_waitLimit;
    // In slices, so that a stop that comes meanwhile (nobody returns a connection for it)
    // ends the wait too.
    constexpr std::chrono::milliseconds kSlice(100);
    while (!available(priority)) {
        if (m_stop && m_stop())
            throw ServerError(ErrorCode::Cancelled, "El servidor se está deteniendo");
        const auto now = std::chrono::steady_clock::now();
        if (now >= limit)
            throw ServerError(ErrorCode::ResourceExhausted, "Servidor ocupado, intente de nuevo");
        m_returned.wait_until(lock, std::min(limit, now + kSlice));
    }
    if (!m_idle.empty()) {
        auto connection = std::move(m_idle.back());
        m_idle.pop_back();
        connection->setInterrupt(m_stop);
        return Lease(*this, std::move(connection));
    }
    ++m_open;
    lock.unlock();
    try {
        auto connection = m_opener();
        connection->setInterrupt(m_stop);
        return Lease(*this, std::move(connection));
    } catch (...) {
        lock.lock();
        --m_open;
        m_returned.notify_all();
        throw;
    }
}

std::unique_ptr<Connection> ConnectionPool::openDedicated() const {
    auto connection = m_opener();
    connection->setInterrupt(m_stop);
    return connection;
}

void ConnectionPool::giveBack(std::unique_ptr<Connection> connection) {
    connection->setInterrupt({});
    connection->rollback();
    {
        std::lock_guard lock(m_mutex);
        m_idle.push_back(std::move(connection));
    }
    m_returned.notify_all(); // a reserved caller may be waiting behind ordinary ones
}

} // namespace qv::server
