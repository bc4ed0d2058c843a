#pragma once

#include "db/dialect.h"

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace qv::server {

/// @brief A small pool of database connections shared by the server's worker threads.
///
/// Connections are opened on demand up to a maximum; a caller that finds all of them in
/// use waits for one. Thread-safe.
class ConnectionPool {
  public:
    using Opener = std::function<std::unique_ptr<Connection>()>;

    /// @brief A connection lent to one caller; it goes back to the pool when the lease ends.
    class Lease {
      public:
        Lease(ConnectionPool& pool, std::unique_ptr<Connection> connection)
            : m_pool(&pool), m_connection(std::move(connection)) {}
        Lease(Lease&& other) noexcept = default;
        Lease& operator=(Lease&&) = delete;
        ~Lease();

        Connection& operator*() const { return *m_connection; }
        Connection* operator->() const { return m_connection.get(); }

      private:
        ConnectionPool* m_pool;
        std::unique_ptr<Connection> m_connection;
    };

    ConnectionPool(Opener opener, size_t maxConnections);

    /// @brief Lends a connection. @throws ServerError when a new one cannot be opened.
    Lease acquire();

  private:
    void giveBack(std::unique_ptr<Connection> connection);

    Opener m_opener;
    size_t m_max;
    size_t m_open = 0;
    std::vector<std::unique_ptr<Connection>> m_idle;
    std::mutex m_mutex;
    std::condition_variable m_returned;
};

} // namespace qv::server
