#pragma once

#include "db/dialect.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace qv::server {

/// @brief A small pool of database connections shared by the server's worker threads.
///
/// Connections are opened on demand up to a maximum. A few of them are kept for log-ins and
/// session look-ups, so those answer while ordinary work holds the rest. An owner (a user) may
/// hold at most its share of the pool, so that one user's calls never take every connection
/// from the others. A caller that finds none free, or whose owner holds its share, waits, at
/// most the pool's wait limit. A caller never needs two leases at once. A connection found
/// broken when it would be lent (its server ended it) is dropped, and a fresh one opened
/// for the same caller. Thread-safe.
class ConnectionPool {
  public:
    using Opener = std::function<std::unique_ptr<Connection>()>;

    /// @brief Who asks: ordinary work, or a log-in or session look-up that may use the
    /// connections kept in reserve.
    enum class Priority { Ordinary, Reserved };

    /// @brief A connection lent to one caller; it goes back to the pool when the lease ends.
    class Lease {
      public:
        Lease(ConnectionPool& pool, std::unique_ptr<Connection> connection, std::string owner)
            : m_pool(&pool), m_connection(std::move(connection)), m_owner(std::move(owner)) {}
        Lease(Lease&& other) noexcept = default;
        Lease& operator=(Lease&&) = delete;
        ~Lease();

        Connection& operator*() const { return *m_connection; }
        Connection* operator->() const { return m_connection.get(); }

      private:
        ConnectionPool* m_pool;
        std::unique_ptr<Connection> m_connection;
        std::string m_owner;
    };

    /// @brief The pool's sizes, by name: three counts side by side would swap unnoticed.
    struct Limits {
        size_t maxConnections = 1;
        size_t reserve = 0; ///< connections only Reserved callers may take (less than the maximum)
        std::chrono::milliseconds waitLimit = std::chrono::seconds(5);
        size_t ownerShare = 0; ///< connections one owner may hold at once; 0: no share
    };

    ConnectionPool(Opener opener, Limits limits);

    /// @brief What every connection lent or opened stops its statements on (and its waits for
    /// a lock) unless its caller sets its own, and what ends a wait for a connection: the
    /// server's stop, once its calls' grace is over. Set before the pool is used.
    void setStop(std::function<bool()> stop) { m_stop = std::move(stop); }

    /// @brief Lends a connection to `owner` (empty: nobody's share counts it).
    /// @throws ServerError (ResourceExhausted, "Servidor ocupado, intente de nuevo") when
    /// none is free within the wait limit; ServerError (Cancelled) when the stop comes while
    /// it waits; ServerError when a new one cannot be opened.
    Lease acquire(Priority priority = Priority::Ordinary, const std::string& owner = {});

    /// @brief A connection of its own, outside the pool (opened now, closed by the caller).
    /// @throws ServerError when it cannot be opened.
    std::unique_ptr<Connection> openDedicated() const;

  private:
    void giveBack(std::unique_ptr<Connection> connection, const std::string& owner);

    bool available(Priority priority, const std::string& owner) const;

    Opener m_opener;
    std::function<bool()> m_stop;
    size_t m_max;
    size_t m_reserve;
    std::chrono::milliseconds m_waitLimit;
    size_t m_ownerShare;
    std::unordered_map<std::string, size_t> m_held; ///< leases by owner, for the share
    size_t m_open = 0;
    std::vector<std::unique_ptr<Connection>> m_idle;
    std::mutex m_mutex;
    std::condition_variable m_returned;
};

} // namespace qv::server
