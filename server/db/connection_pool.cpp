#include "db/connection_pool.h"

namespace qv::server {

ConnectionPool::Lease::~Lease() {
    if (m_connection)
        m_pool->giveBack(std::move(m_connection));
}

ConnectionPool::ConnectionPool(Opener opener, size_t maxConnections)
    : m_opener(std::move(opener)), m_max(maxConnections > 0 ? maxConnections : 1) {}

ConnectionPool::Lease ConnectionPool::acquire() {
    std::unique_lock lock(m_mutex);
    m_returned.wait(lock, [this] { return !m_idle.empty() || m_open < m_max; });
    if (!m_idle.empty()) {
        auto connection = std::move(m_idle.back());
        m_idle.pop_back();
        return Lease(*this, std::move(connection));
    }
    ++m_open;
    lock.unlock();
    try {
        return Lease(*this, m_opener());
    } catch (...) {
        lock.lock();
        --m_open;
        m_returned.notify_one();
        throw;
    }
}

void ConnectionPool::giveBack(std::unique_ptr<Connection> connection) {
    connection->setInterrupt({});
    connection->rollback();
    {
        std::lock_guard lock(m_mutex);
        m_idle.push_back(std::move(connection));
    }
    m_returned.notify_one();
}

} // namespace qv::server
