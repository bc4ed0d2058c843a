#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace qv::server {

class Connection;
class ConnectionPool;
class ServerLog;

/// @brief How wrong passwords slow and lock out further log-ins.
struct LoginLimits {
    /// After the second failure in a row of a user from one client address, that pair's next
    /// attempt waits this long; each further failure doubles it, up to `longestDelay`. One
    /// mistyped password costs nothing.
    std::chrono::seconds firstDelay{1};
    std::chrono::seconds longestDelay{30};
    /// Failures in a row, from any address, that lock a user out, and for how long.
    int lockOutFailures = 20;
    std::chrono::seconds lockOutTime{std::chrono::minutes(15)};
    /// Password checks that run at once: 0 takes the processor cores.
    size_t concurrentChecks = 0;
    /// How long a log-in waits for its turn to check before it is refused as busy.
    std::chrono::milliseconds checkWait{std::chrono::seconds(15)};
};

/// @brief What a user's stored failures say: how many in a row, and whether it is locked out.
struct LockOutState {
    int failures = 0;
    std::optional<std::chrono::system_clock::time_point> lockedUntil; ///< set while locked
};

/// @brief Keeps wrong passwords from being tried fast: delays per user and client address
/// (in memory), lock-outs per user (in the database, so they outlast a restart), and a limit
/// on the password checks that run at once. Thread-safe.
class LoginGuard {
  public:
    using Clock = std::function<std::chrono::system_clock::time_point()>;

    /// @brief The right of one attempt of a user from an address to be checked. While it
    /// lives and the pair has failed before, other attempts of the pair are refused unchecked:
    /// after a failure, a pair's attempts are checked one by one.
    class Admission {
      public:
        Admission(LoginGuard& guard, std::string key) : m_guard(&guard), m_key(std::move(key)) {}
        Admission(Admission&& other) noexcept
            : m_guard(std::exchange(other.m_guard, nullptr)), m_key(std::move(other.m_key)) {}
        Admission& operator=(Admission&&) = delete;
        ~Admission();

        const std::string& key() const { return m_key; }

      private:
        LoginGuard* m_guard;
        std::string m_key;
    };

    /// @brief A place among the password checks that run at once; freed when it ends.
    class CheckTurn {
      public:
        explicit CheckTurn(LoginGuard& guard) : m_guard(&guard) {}
        CheckTurn(CheckTurn&& other) noexcept : m_guard(std::exchange(other.m_guard, nullptr)) {}
        CheckTurn& operator=(CheckTurn&&) = delete;
        ~CheckTurn();

      private:
        LoginGuard* m_guard;
    };

    LoginGuard(LoginLimits limits, Clock clock, ServerLog& log);

    /// @brief Whether an attempt of `user` from `peer` may be checked now; empty while an
    /// earlier failure's delay runs, or while the pair has failed and another of its attempts
    /// is being checked.
    std::optional<Admission> admit(std::string_view user, std::string_view peer);

    /// @brief Waits for a place among the password checks.
    /// @throws ServerError (ResourceExhausted, "Servidor ocupado, intente de nuevo") when
    /// none comes within the wait limit.
    CheckTurn waitForTurn();

    /// @brief The stored failures and lock-out of user `code`.
    LockOutState stateOf(Connection& db, const std::string& code);

    /// @brief A checked attempt that succeeded: the pair and the user's count start again.
    void succeeded(ConnectionPool& pool, const Admission& admission, const std::string& code,
                   const LockOutState& before);

    /// @brief A checked attempt that was refused: the pair's next one is delayed. `code` is
    /// the user's when it exists and is active (empty otherwise); the failure counts towards
    /// a lock-out only then, and not while the user is locked out already.
    void failed(ConnectionPool& pool, const Admission& admission, std::string_view user,
                const std::string& code, const LockOutState& before);

  private:
    struct Pair {
        int failures = 0;
        std::chrono::system_clock::time_point retryAt;
        std::chrono::system_clock::time_point lastFailure;
        int checking = 0; ///< attempts being checked
    };

    void release(const std::string& key);
    void endTurn();
    std::chrono::seconds delayAfter(int failures) const;
    void forgetOld(std::chrono::system_clock::time_point now);

    LoginLimits m_limits;
    Clock m_clock;
    ServerLog& m_log;
    std::mutex m_mutex;
    std::unordered_map<std::string, Pair> m_pairs;
    size_t m_sweepAt = 1024; ///< the number of pairs at which old ones are forgotten
    size_t m_turnsFree;
    std::condition_variable m_turnFreed;
};

/// @brief The client address of a gRPC peer ("ipv4:10.0.0.7:51234" gives "ipv4:10.0.0.7"):
/// a client's connections differ only in their port.
std::string AddressOfPeer(std::string_view peer);

/// @brief Ends the lock-out of user `code` and its count of failures.
/// @throws ServerError (NotFound) when there is no such user.
void UnlockUser(Connection& db, std::string_view code);

} // namespace qv::server
