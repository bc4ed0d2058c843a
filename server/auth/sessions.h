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

/// @brief Opens and finds sessions. Session ids come from a sequence in the database, so
/// they stay unique across restarts; tokens have 256 random bits and only their hash is
/// stored. Thread-safe.
class SessionStore {
  public:
    using Clock = std::function<std::chrono::system_clock::time_point()>;

    /// @brief A new session and the token that names it (shown once, never stored).
    struct Opened {
        std::string token;
        std::shared_ptr<const Session> session;
    };

    SessionStore(std::chrono::seconds lifetime, Clock clock);

    /// @brief Opens a session for `user` on `company`. @throws ServerError (Internal).
    Opened open(Connection& db, const UserRecord& user, int company, std::string_view program,
                SessionKind kind, std::string_view peer);

    /// @brief The live session of a token.
    /// @throws ServerError (Unauthenticated, "Sesión no válida o vencida") for an unknown or
    /// expired token.
    /// The database is asked only for tokens of sessions opened before a restart.
    std::shared_ptr<const Session> find(ConnectionPool& pool, std::string_view token);

    /// @brief True when session `id` was opened by user `userCode` (ignoring case).
    static bool belongsToUser(Connection& db, int64_t id, std::string_view userCode);

  private:
    std::shared_ptr<const Session> load(Connection& db, const std::string& tokenHash);
    void forgetExpired(std::chrono::system_clock::time_point now);

    std::chrono::seconds m_lifetime;
    Clock m_clock;
    std::mutex m_mutex;
    std::unordered_map<std::string, std::shared_ptr<const Session>> m_byTokenHash;
    size_t m_sweepAt = 1024; ///< the cache size at which expired sessions are dropped
};

/// @brief The message of every refused session.
inline constexpr const char* kInvalidSession = "Sesión no válida o vencida";

} // namespace qv::server
