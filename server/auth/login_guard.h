#pragma once

#include "auth/address_buckets.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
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

/// @brief The client address of a gRPC peer ("ipv4:10.0.0.7:51234" gives "ipv4:10.0.0.7"):
/// a client's connections differ only in their port.
std::string AddressOfPeer(std::string_view peer);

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
    /// User and address pairs whose failures are remembered; past it the oldest go first.
    /// Each takes the same few bytes, whatever the user's text was (it is kept as a hash).
    size_t rememberedPairs = 65536;
    /// Log-in attempts one client address may start a second, and at once after a pause,
    /// before any password is checked (0: no limit); and how many addresses are tracked.
    double attemptsPerSecondPerAddress = 10;
    double attemptBurstPerAddress = 40;
    size_t trackedAddresses = 65536;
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
        Admission(LoginGuard& guard, uint64_t key, std::string address)
            : m_guard(&guard), m_key(key), m_address(std::move(address)) {}
        Admission(Admission&& other) noexcept
            : m_guard(std::exchange(other.m_guard, nullptr)), m_key(other.m_key),
              m_address(std::move(other.m_address)) {}
        Admission& operator=(Admission&&) = delete;
        ~Admission();

        uint64_t key() const { return m_key; }
        const std::string& address() const { return m_address; }

      private:
        LoginGuard* m_guard;
        uint64_t m_key;
        std::string m_address;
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
    /// @throws ServerError (ResourceExhausted) when the peer's address has started more
    /// attempts than its share (see LoginLimits).
    std::optional<Admission> admit(std::string_view user, std::string_view peer);

    /// @brief Waits for a place among the password checks. The places that free go to the
    /// waiting addresses in turn, one each, so that an address waits behind one check of
    /// each other address at most, however many its neighbours sent; and few wait at once
    /// (an address with none waiting finds room before one with some).
    /// @throws ServerError (ResourceExhausted, "Servidor ocupado, intente de nuevo") when
    /// there is no room to wait or no place comes within the wait limit.
    CheckTurn waitForTurn(const std::string& address);

    /// @brief True unless `address` (as AddressOfPeer gives it) keeps failing
    /// (AddressBuckets::rested): its attempts go before a guesser's.
    bool restedAddress(const std::string& address) { return m_addresses.rested(address); }

    /// @brief The stored failures and lock-out of user `code`.
    LockOutState stateOf(Connection& db, const std::string& code);

    /// @brief The attempts waiting for a place among the password checks now.
    size_t waitingForTurns();

    /// @brief The pairs whose failures are remembered now.
    size_t rememberedPairs();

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
        int checking = 0;   ///< attempts being checked
        uint64_t stamp = 0; ///< the order of its last failure among all pairs'; 0: none yet
    };

    uint64_t keyOf(std::string_view user, const std::string& address) const;
    struct Waiter {
        bool granted = false;
    };

    void release(uint64_t key);
    void endTurn();
    bool mayWait(const std::string& address) const;
    void forgetWaiter(const std::string& address, Waiter* waiter);
    std::chrono::seconds delayAfter(int failures) const;
    void forgetOld(std::chrono::system_clock::time_point now);
    void erase(std::unordered_map<uint64_t, Pair>::iterator pair);

    LoginLimits m_limits;
    Clock m_clock;
    ServerLog& m_log;
    AddressBuckets m_addresses;
    unsigned char m_hashKey[16]; ///< keys the hash of the pairs, so none can be made to collide
    std::mutex m_mutex;
    std::unordered_map<uint64_t, Pair> m_pairs;
    /// The failed pairs by the stamp of their last failure, oldest first.
    std::map<uint64_t, uint64_t> m_byAge;
    uint64_t m_lastStamp = 0;
    size_t m_sweepAt = 1024; ///< the number of pairs at which old ones are forgotten
    size_t m_turnsFree;
    std::condition_variable m_turnFreed;
    /// The attempts waiting for a check, by address, and the addresses in the order their
    /// next one is served.
    std::unordered_map<std::string, std::deque<Waiter*>> m_waiting;
    std::deque<std::string> m_waitOrder;
    size_t m_waiters = 0;
};

/// @brief Ends the lock-out of user `code` and its count of failures.
/// @throws ServerError (NotFound) when there is no such user.
void UnlockUser(Connection& db, std::string_view code);

} // namespace qv::server
