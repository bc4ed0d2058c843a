/*
 * Limits log-in attempts by client network and keeps a run of recent failures for each. Buckets
 * are looked up under the key ClientNetworkOf() gives. bucketOf() keeps the map and the use list
 * in step, one list node for each bucket; its callers take() and noteFailure() hold m_mutex, and
 * so must any new one.
 */
#include "auth/address_buckets.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cstring>
#include <utility>

namespace qv::server {

// A burst below 1 would never let a bucket reach the one whole token an attempt costs.
AddressBuckets::AddressBuckets(double perSecond, double burst, size_t addresses, Clock clock)
    : m_perSecond(perSecond), m_burst(std::max(1.0, burst)),
      m_addresses(std::max<size_t>(1, addresses)), m_clock(std::move(clock)) {}

AddressBuckets::Bucket& AddressBuckets::bucketOf(const std::string& network,
                                                 std::chrono::system_clock::time_point now) {
    auto it = m_buckets.find(network);
    if (it == m_buckets.end()) {
        if (m_buckets.size() >= m_addresses) {
            // The list's last node is the key to erase, so it is popped only afterwards.
            m_buckets.erase(m_byUse.back());
            m_byUse.pop_back();
        }
        m_byUse.push_front(network);
        it = m_buckets.emplace(network, Bucket{m_burst, now, m_byUse.begin()}).first;
    } else {
        m_byUse.splice(m_byUse.begin(), m_byUse, it->second.use);
    }
    return it->second;
}

AddressBuckets::Taken AddressBuckets::take(const std::string& address) {
    if (m_perSecond <= 0)
        return Taken::Yes;
    const std::string network = ClientNetworkOf(address);
    const auto now = m_clock();
    std::lock_guard lock(m_mutex);
    Bucket& bucket = bucketOf(network, now);
    const double seconds = std::chrono::duration<double>(now - bucket.filled).count();
    // At 0.5 per second, an empty bucket allows the next attempt after 2 seconds. A clock set back
    // adds nothing and leaves `filled` as it was.
    if (seconds > 0) {
        bucket.tokens = std::min(m_burst, bucket.tokens + seconds * m_perSecond);
        bucket.filled = now;
    }
    // A refusal spends nothing; exchange returns the old flag, so only the first of a run of
    // refusals gives NoFirstTime.
    if (bucket.tokens < 1)
        return std::exchange(bucket.refusing, true) ? Taken::NoAgain : Taken::NoFirstTime;
    bucket.tokens -= 1;
    bucket.refusing = false;
    return Taken::Yes;
}

// Failures this many in a row, this recent, make an address wait behind the others.
constexpr int kSuspectFailures = 3;
constexpr auto kFailureMemory = std::chrono::minutes(10);

void AddressBuckets::noteFailure(const std::string& address) {
    const auto now = m_clock();
    std::lock_guard lock(m_mutex);
    Bucket& bucket = bucketOf(ClientNetworkOf(address), now);
    if (now - bucket.lastFailure > kFailureMemory)
        bucket.failures = 0;
    ++bucket.failures;
    bucket.lastFailure = now;
}

void AddressBuckets::noteSuccess(const std::string& address) {
    std::lock_guard lock(m_mutex);
    if (const auto it = m_buckets.find(ClientNetworkOf(address)); it != m_buckets.end())
        it->second.failures = 0;
}

bool AddressBuckets::rested(const std::string& address) {
    std::lock_guard lock(m_mutex);
    const auto it = m_buckets.find(ClientNetworkOf(address));
    return it == m_buckets.end() || it->second.failures < kSuspectFailures ||
           m_clock() - it->second.lastFailure > kFailureMemory;
}

std::string ClientNetworkOf(std::string_view address) {
    constexpr std::string_view kPrefix = "ipv6:[";
    if (address.substr(0, kPrefix.size()) != kPrefix || address.back() != ']')
        return std::string(address);
    const std::string text(address.substr(kPrefix.size(), address.size() - kPrefix.size() - 1));
    unsigned char bytes[16];
    if (::inet_pton(AF_INET6, text.c_str(), bytes) != 1)
        return std::string(address);
    // The first 8 bytes are the /64 network; addresses that differ only after them share a bucket.
    std::memset(bytes + 8, 0, 8);
    char shown[INET6_ADDRSTRLEN];
    ::inet_ntop(AF_INET6, bytes, shown, sizeof shown);
    return std::string(kPrefix) + shown + "]";
}

} // namespace qv::server
