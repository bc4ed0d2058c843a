/*
 * Decides which log-in attempts get a password check and when, and what a failure costs. admit()
 * charges the address's share, then looks at the delay of the user and address pair; waitForTurn()
 * bounds the hash checks running at once; succeeded() and failed() record the outcome. Pair delays
 * and turns live in memory under m_mutex, while the lock-out count is kept per user in table
 * GN_BLOQU. No database call is made with m_mutex held. Callers keep the Admission until the
 * outcome is recorded, since its destructor releases the pair.
 */
#include "auth/login_guard.h"

#include "auth/users.h"
#include "auth/utc_time.h"
#include "base/metrics.h"
#include "base/server_error.h"
#include "base/server_log.h"
#include "db/connection_pool.h"
#include "db/dialect.h"
#include "db/write_transaction.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <sodium.h>
#include <thread>

namespace qv::server {
namespace {

// A pair's failures are forgotten this long after its last one.
constexpr auto kPairMemory = std::chrono::minutes(15);

size_t checksOf(size_t asked) {
    return asked > 0 ? asked : std::max(1u, std::thread::hardware_concurrency());
}

std::string secondsText(std::chrono::seconds seconds) {
    return std::to_string(seconds.count()) + " s";
}

} // namespace

// Runs however the attempt ended, exceptions included; a pair left counted as checking would be
// refused for as long as its failures are remembered.
LoginGuard::Admission::~Admission() {
    if (m_guard)
        m_guard->release(m_key);
}

LoginGuard::CheckTurn::~CheckTurn() {
    if (m_guard)
        m_guard->endTurn();
}

static LoginGuard::Clock orSystemClock(LoginGuard::Clock clock) {
    return clock ? std::move(clock) : [] { return std::chrono::system_clock::now(); };
}

LoginGuard::LoginGuard(LoginLimits limits, Clock clock, ServerLog& log)
    : m_limits(limits), m_clock(orSystemClock(std::move(clock))), m_log(log),
      m_addresses(limits.attemptsPerSecondPerAddress, limits.attemptBurstPerAddress,
                  limits.trackedAddresses, m_clock),
      m_turnsFree(checksOf(limits.concurrentChecks)) {
    if (sodium_init() < 0)
        ThrowInternal("libsodium could not start");
    crypto_shorthash_keygen(m_hashKey);
}

uint64_t LoginGuard::keyOf(std::string_view user, const std::string& address) const {
    // The newline keeps the two parts apart: without it, AB with C and A with BC would give one
    // key.
    const std::string text = CanonicalUserCode(user) + '\n' + address;
    unsigned char hash[crypto_shorthash_BYTES];
    crypto_shorthash(hash, reinterpret_cast<const unsigned char*>(text.data()), text.size(),
                     m_hashKey);
    uint64_t key = 0;
    std::memcpy(&key, hash, sizeof key);
    return key;
}

std::optional<LoginGuard::Admission> LoginGuard::admit(std::string_view user,
                                                       std::string_view peer) {
    std::string address = AddressOfPeer(peer);
    // The address pays first, so an attempt that the pair's delay then refuses has still used a
    // token.
    if (const auto taken = m_addresses.take(address); taken != AddressBuckets::Taken::Yes) {
        if (taken == AddressBuckets::Taken::NoFirstTime)
            m_log.warning("Login refused address=" + address +
                          ": more attempts than the address's share (refused unlogged until "
                          "it keeps to it)");
        throw ServerError(ErrorCode::ResourceExhausted,
                          "Demasiados intentos de ingreso desde esta dirección: intente de nuevo "
                          "en unos segundos");
    }
    const uint64_t key = keyOf(user, address);
    const auto now = m_clock();
    std::lock_guard lock(m_mutex);
    if (m_pairs.size() >= m_sweepAt)
        forgetOld(now);
    Pair& pair = m_pairs[key];
    if (pair.failures > 0 && now >= pair.retryAt && now - pair.lastFailure >= kPairMemory)
        pair.failures = 0;
    // Once a pair has failed, its checks run one at a time; otherwise parallel attempts would all
    // pass before the next failure set retryAt. A pair without failures may check in parallel.
    if (now < pair.retryAt || (pair.failures > 0 && pair.checking > 0))
        return std::nullopt;
    ++pair.checking;
    return Admission(*this, key, std::move(address));
}

void LoginGuard::release(uint64_t key) {
    std::lock_guard lock(m_mutex);
    const auto it = m_pairs.find(key);
    // failed() may have dropped the pair to keep within the bound while this check ran.
    if (it == m_pairs.end())
        return;
    --it->second.checking;
    if (it->second.failures == 0 && it->second.checking <= 0)
        erase(it);
}

void LoginGuard::erase(std::unordered_map<uint64_t, Pair>::iterator pair) {
    m_byAge.erase(pair->second.stamp);
    m_pairs.erase(pair);
}

void LoginGuard::forgetOld(std::chrono::system_clock::time_point now) {
    for (auto it = m_pairs.begin(); it != m_pairs.end();) {
        const Pair& pair = it->second;
        const auto next = std::next(it);
        if (pair.checking <= 0 && now >= pair.retryAt && now - pair.lastFailure >= kPairMemory)
            erase(it);
        it = next;
    }
    // Doubling spreads the cost of a full scan: 3000 pairs left means the next sweep at 6000.
    m_sweepAt = std::max<size_t>(1024, m_pairs.size() * 2);
}

size_t LoginGuard::waitingForTurns() {
    std::lock_guard lock(m_mutex);
    return m_waiters;
}

size_t LoginGuard::rememberedPairs() {
    std::lock_guard lock(m_mutex);
    return m_pairs.size();
}

// Attempts that may wait for a check at once: a few, each a thread of the server's; an
// address that has none waiting finds room up to the larger bound.
constexpr size_t kWaitersOfAddresses = 24;
constexpr size_t kWaitersOfNewcomers = 32;
constexpr size_t kWaitersOfOneAddress = 8;

bool LoginGuard::mayWait(const std::string& address) const {
    // With 24 waiting, an address already in the queue is refused while one with none waiting
    // still gets in, up to 32; three busy addresses with 8 each therefore leave 8 places for
    // others.
    const auto it = m_waiting.find(address);
    const size_t own = it == m_waiting.end() ? 0 : it->second.size();
    if (own == 0)
        return m_waiters < kWaitersOfNewcomers;
    return own < kWaitersOfOneAddress && m_waiters < kWaitersOfAddresses;
}

LoginGuard::CheckTurn LoginGuard::waitForTurn(const std::string& address) {
    std::unique_lock lock(m_mutex);
    if (m_turnsFree > 0 && m_waiters == 0) {
        --m_turnsFree;
        return CheckTurn(*this);
    }
    if (!mayWait(address))
        throw ServerError(ErrorCode::ResourceExhausted, "Servidor ocupado, intente de nuevo");
    // The waiter lives on this stack and the queue holds a pointer to it, so it must be out of the
    // queue before this function ends: endTurn() removes it on a grant, forgetWaiter() on a
    // timeout.
    Waiter waiter;
    auto& queue = m_waiting[address];
    if (queue.empty())
        m_waitOrder.push_back(address);
    queue.push_back(&waiter);
    ++m_waiters;
    // The predicate ignores wake-ups meant for others, and a grant that lands just as the time
    // runs out still counts.
    if (!m_turnFreed.wait_for(lock, m_limits.checkWait, [&] { return waiter.granted; })) {
        forgetWaiter(address, &waiter);
        throw ServerError(ErrorCode::ResourceExhausted, "Servidor ocupado, intente de nuevo");
    }
    // m_turnsFree stays as it is: endTurn() handed its own place over.
    return CheckTurn(*this);
}

// Needs m_mutex held, which wait_for has taken back by then. An address must leave m_waitOrder
// with its last waiter, or endTurn() would look up a queue that is gone.
void LoginGuard::forgetWaiter(const std::string& address, Waiter* waiter) {
    auto it = m_waiting.find(address);
    std::erase(it->second, waiter);
    --m_waiters;
    if (it->second.empty()) {
        m_waiting.erase(it);
        std::erase(m_waitOrder, address);
    }
}

// A place that frees goes to the next address in turn, which then waits at the back.
void LoginGuard::endTurn() {
    {
        std::lock_guard lock(m_mutex);
        if (m_waitOrder.empty()) {
            ++m_turnsFree;
            return;
        }
        const std::string address = m_waitOrder.front();
        m_waitOrder.pop_front();
        auto it = m_waiting.find(address);
        // With A holding three waiters and B one, and A first in order, turns go A, B, A, A.
        it->second.front()->granted = true;
        it->second.pop_front();
        --m_waiters;
        if (it->second.empty())
            m_waiting.erase(it);
        else
            m_waitOrder.push_back(address);
    }
    // The waiters share one condition variable; notify_one could wake one that was not granted and
    // leave the right one asleep.
    m_turnFreed.notify_all();
}

std::chrono::seconds LoginGuard::delayAfter(int failures) const {
    if (failures < 2)
        return std::chrono::seconds(0);
    std::chrono::seconds delay = m_limits.firstDelay;
    // With a first delay of 1 s and a longest of 60 s, failures 2, 3 and 4 wait 1, 2 and 4 s, and
    // the eighth 60 s. Stopping at the longest also keeps the doubling from overflowing.
    for (int n = 2; n < failures && delay < m_limits.longestDelay; ++n)
        delay *= 2;
    return std::min(delay, m_limits.longestDelay);
}

LockOutState LoginGuard::stateOf(Connection& db, const std::string& code) {
    const auto row =
        QueryRow(db, "SELECT NRO_FALL, FEC_BLOQ FROM GN_BLOQU WHERE COD_USUA = ?1", {code});
    LockOutState state;
    if (row.empty())
        return state;
    state.failures = static_cast<int>(IntegerOf(row[0]));
    if (!IsNull(row[1])) {
        const auto until = TimeOfUtcText(TextOf(row[1]));
        // An expired lock-out leaves lockedUntil empty but keeps the count, which failed() builds
        // on.
        if (m_clock() < until)
            state.lockedUntil = until;
    }
    return state;
}

void LoginGuard::succeeded(ConnectionPool& pool, const Admission& admission,
                           const std::string& code, const LockOutState& before) {
    m_addresses.noteSuccess(admission.address());
    {
        std::lock_guard lock(m_mutex);
        if (const auto it = m_pairs.find(admission.key()); it != m_pairs.end())
            it->second.failures = 0;
    }
    // `before` is what stateOf() read ahead of the check, so an ordinary log-in with no failures
    // costs no write.
    if (before.failures > 0)
        Execute(*pool.acquire(ConnectionPool::Priority::Reserved),
                "DELETE FROM GN_BLOQU WHERE COD_USUA = ?1", {code});
}

void LoginGuard::failed(ConnectionPool& pool, const Admission& admission, std::string_view user,
                        const std::string& code, const LockOutState& before) {
    m_addresses.noteFailure(admission.address());
    const auto now = m_clock();
    int pairFailures = 0;
    std::chrono::seconds delay{0};
    {
        std::lock_guard lock(m_mutex);
        Pair& pair = m_pairs[admission.key()];
        // The old stamp goes first, so that a pair has one entry in m_byAge, at its latest
        // failure.
        m_byAge.erase(pair.stamp);
        pair.failures = std::min(pair.failures + 1, 1 << 20);
        pair.lastFailure = now;
        pair.stamp = ++m_lastStamp;
        m_byAge.emplace(pair.stamp, admission.key());
        // Past the bound the oldest failures go first; the one just counted is the newest.
        while (m_pairs.size() > std::max<size_t>(1, m_limits.rememberedPairs) &&
               m_byAge.size() > 1) {
            const auto oldest = m_pairs.find(m_byAge.begin()->second);
            if (oldest == m_pairs.end())
                m_byAge.erase(m_byAge.begin());
            else
                erase(oldest);
        }
        delay = delayAfter(pair.failures);
        pair.retryAt = now + delay;
        pairFailures = pair.failures;
    }
    if (delay.count() > 0)
        m_log.warning("Login delayed user='" + LogText(CanonicalUserCode(user)) +
                      "' address=" + admission.address() + ": " + std::to_string(pairFailures) +
                      " failures in a row, the next attempt waits " + secondsText(delay));
    // No active user was found, so there is no lock-out to count; the delays above apply all the
    // same.
    if (code.empty())
        return;
    if (before.lockedUntil) {
        // Refused whatever the password was; a locked-out attempt does not count, so it
        // cannot make the lock-out longer.
        m_log.warning("Login refused user=" + code + ": locked out until " +
                      UtcText(*before.lockedUntil) + " UTC");
        return;
    }
    auto lease = pool.acquire(ConnectionPool::Priority::Reserved);
    Connection& db = *lease;
    int failures = 0;
    bool lockOut = false;
    const auto until = now + m_limits.lockOutTime;
    RunWriteTransaction(db, [&] {
        // The database adds the one, rather than this code writing before.failures + 1, so
        // failures from several addresses at the same moment are each counted.
        if (Execute(db, "UPDATE GN_BLOQU SET NRO_FALL = NRO_FALL + 1 WHERE COD_USUA = ?1",
                    {code}) == 0)
            Execute(db, "INSERT INTO GN_BLOQU (COD_USUA, NRO_FALL) VALUES (?1, 1)", {code});
        failures = static_cast<int>(IntegerOf(
            QueryRow(db, "SELECT NRO_FALL FROM GN_BLOQU WHERE COD_USUA = ?1", {code}).at(0)));
        // The count goes on past the limit: once a lock-out ends, each further failure in a
        // row locks the user out again.
        lockOut = failures >= m_limits.lockOutFailures;
        if (lockOut)
            Execute(db, "UPDATE GN_BLOQU SET FEC_BLOQ = ?1 WHERE COD_USUA = ?2",
                    {UtcText(until), code});
    });
    if (lockOut)
        metrics::CountUserLocked();
    if (lockOut)
        m_log.warning("Login locked out user=" + code + " until " + UtcText(until) + " UTC after " +
                      std::to_string(failures) + " failures in a row");
}

std::string AddressOfPeer(std::string_view peer) {
    if (peer.substr(0, 5) != "ipv4:" && peer.substr(0, 5) != "ipv6:")
        return std::string(peer);
    // ipv4:a.b.c.d:5000 gives ipv4:a.b.c.d, so reconnecting from a new port stays the same
    // address. Without a port, the last colon is the prefix's, at 4, or inside the IPv6 brackets,
    // where the closing bracket fails the digit test; both come back whole.
    const size_t colon = peer.rfind(':');
    if (colon < 5 || colon + 1 == peer.size())
        return std::string(peer);
    const std::string_view port = peer.substr(colon + 1);
    if (!std::all_of(port.begin(), port.end(), [](char c) { return std::isdigit(c) != 0; }))
        return std::string(peer);
    return std::string(peer.substr(0, colon));
}

void UnlockUser(Connection& db, std::string_view code) {
    const std::string canonical = CanonicalUserCode(code);
    // Clears the stored lock-out and its count alone; a pair's delay in a running guard's memory
    // is not touched. A user with no row is no error.
    if (!FindUser(db, canonical))
        throw ServerError(ErrorCode::NotFound, "no user " + canonical);
    Execute(db, "DELETE FROM GN_BLOQU WHERE COD_USUA = ?1", {canonical});
}

} // namespace qv::server
