#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace qv::server {

class Connection;
class ConnectionPool;
struct UserRecord;

/// @brief How a session was opened: by the framework's log-in or by a program's.
enum class SessionKind : char { Framework = 'F', Program = 'P' };

/// @brief An authenticated session: who calls, for which company and program.
struct Session {
    int32_t id = 0;
    std::string userCode;
    std::string userName;
    std::string userType;
    int company = 0;
    std::vector<int> companies; ///< every company the user may use
    std::string program;        ///< upper-cased; empty when the log-in named none
    SessionKind kind = SessionKind::Framework;
    std::chrono::system_clock::time_point expires;

    bool mayUseCompany(int code) const;
};

/// @brief How long sessions live, and how often a cached one is checked against the database.
struct SessionTimes {
    std::chrono::seconds lifetime{std::chrono::hours(12)};
    /// A session unused this long ends before its lifetime.
    std::chrono::seconds idleTimeout{std::chrono::hours(2)};
    /// How old the cached copy of a session may be before the database is asked again: other
    /// processes deactivate and delete users and change their passwords.
    std::chrono::seconds recheck{std::chrono::seconds(2)};
};

/// @brief Opens, finds and ends sessions. Session ids come from a sequence in the database, so
/// they stay unique across restarts; tokens have 256 random bits and only their hash is
/// stored. A session ends at its lifetime, after its idle timeout (counted in memory, so a
/// restart starts it again), when logged out, and when its user is deactivated, deleted or
/// given a new password. Thread-safe.
class SessionStore {
  public:
    using Clock = std::function<std::chrono::system_clock::time_point()>;

    /// @brief A new session and the token that names it (shown once, never stored).
    struct Opened {
        std::string token;
        std::shared_ptr<const Session> session;
    };

    SessionStore(SessionTimes times, Clock clock);

    /// @brief Opens a session for `user` on `company`. @throws ServerError (Internal).
    Opened open(Connection& db, const UserRecord& user, int company, std::string_view program,
                SessionKind kind, std::string_view peer);

    /// @brief The live session of a token.
    /// @throws ServerError (Unauthenticated, "Sesión no válida o vencida") for an unknown,
    /// expired, idle or ended token.
    /// The database is asked when the cached copy is older than the recheck interval.
    std::shared_ptr<const Session> find(ConnectionPool& pool, std::string_view token);
    /// @brief The same when the cached copy answers without the database (live, in use here
    /// and checked within the recheck interval); null otherwise, for find() to decide.
    std::shared_ptr<const Session> findCached(std::string_view token);

    /// @brief Ends the session of a token at once, also for a restarted server.
    /// @throws ServerError (Unauthenticated) as find does.
    std::shared_ptr<const Session> end(ConnectionPool& pool, std::string_view token);

    /// @brief True when session `id` was opened by user `userCode` (ignoring case).
    static bool belongsToUser(Connection& db, int64_t id, std::string_view userCode);

  private:
    struct Cached {
        std::shared_ptr<const Session> session;
        std::string passwordHash; ///< the user's when the session was opened or first loaded
        std::chrono::system_clock::time_point checked;
        std::chrono::system_clock::time_point lastUsed;
        bool ended = false; ///< kept, so that a user active again does not revive it
    };
    struct Loaded {
        int32_t id = 0;                         ///< 0: no such session
        std::shared_ptr<const Session> session; ///< null when its user is gone or inactive
        std::string passwordHash;
        std::chrono::system_clock::time_point lastUse; ///< by any server of the database
    };

    Loaded load(Connection& db, const std::string& tokenHash);
    bool answersFromCache(const Cached& cached, std::chrono::system_clock::time_point now) const;
    void expireInDatabase(ConnectionPool& pool, int32_t id,
                          std::chrono::system_clock::time_point now);
    void forgetExpired(std::chrono::system_clock::time_point now);

    SessionTimes m_times;
    Clock m_clock;
    std::mutex m_mutex;
    std::unordered_map<std::string, Cached> m_byTokenHash;
    size_t m_sweepAt = 1024; ///< the cache size at which expired sessions are dropped
};

/// @brief Ends every session of user `code` (its password changed, or a new user took the
/// code). Running servers notice within their recheck interval.
void EndSessionsOfUser(Connection& db, std::string_view code);

/// @brief The message of every refused session.
inline constexpr const char* kInvalidSession = "Sesión no válida o vencida";

} // namespace qv::server
