#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace qv::server {

/// @brief The log-in attempts each client address may start: a token bucket per address, so
/// that one address gets its share of the password checks and no more, before any is made.
/// An IPv6 address counts by its /64 network, which one client holds whole. Bounded in
/// addresses: the least recently used are forgotten first. Thread-safe.
class AddressBuckets {
  public:
    using Clock = std::function<std::chrono::system_clock::time_point()>;

    /// @brief `perSecond` attempts an address may start, `burst` at once after a pause;
    /// `perSecond` 0: no limit.
    AddressBuckets(double perSecond, double burst, size_t addresses, Clock clock);

    /// @brief Whether an attempt was taken: refused, the first time since the address kept
    /// to its share, or again.
    enum class Taken { Yes, NoFirstTime, NoAgain };

    /// @brief Takes one attempt for `address` (as AddressOfPeer gives it).
    Taken take(const std::string& address);

    /// @brief A checked attempt from `address` failed, or succeeded (which clears its
    /// failures).
    void noteFailure(const std::string& address);
    void noteSuccess(const std::string& address);

    /// @brief True unless `address`'s last few checked attempts all failed within the last
    /// minutes: a person mistypes once or twice, a guesser keeps failing.
    bool rested(const std::string& address);

  private:
    struct Bucket {
        double tokens = 0;
        std::chrono::system_clock::time_point filled;
        std::list<std::string>::iterator use;
        bool refusing = false;
        int failures = 0; ///< checked attempts that failed since the last success
        std::chrono::system_clock::time_point lastFailure;
    };

    Bucket& bucketOf(const std::string& network, std::chrono::system_clock::time_point now);

    double m_perSecond;
    double m_burst;
    size_t m_addresses;
    Clock m_clock;
    std::mutex m_mutex;
    std::unordered_map<std::string, Bucket> m_buckets;
    std::list<std::string> m_byUse; ///< the addresses, most recently used first
};

/// @brief The part of a client address that names one client: an IPv6 address's /64
/// network ("ipv6:[2001:db8:1:2::]"), any other address as it stands.
std::string ClientNetworkOf(std::string_view address);

} // namespace qv::server
