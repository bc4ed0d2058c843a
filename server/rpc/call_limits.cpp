/*
 * Guards the server against calls that take more than their share. One part counts the running
 * calls per session and per user, and refuses those over a limit; the place taken is given back
 * when its Slot is destroyed. The other part runs a thread that cancels streams whose client has
 * stopped reading. A stream registers a Watch and calls writing() before a write and written()
 * after it, and the thread looks at how long a write has been under way. Each part has its own
 * mutex.
 */
#include "rpc/call_limits.h"

#include "base/server_error.h"
#include "base/server_log.h"
#include "base/text.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace qv::server {

// The source loses its owner, so the place is given back once, by the slot that holds it last.
SessionCallLimit::Slot::Slot(Slot&& other) noexcept
    : m_owner(std::exchange(other.m_owner, nullptr)), m_session(other.m_session),
      m_user(std::move(other.m_user)) {}

SessionCallLimit::Slot& SessionCallLimit::Slot::operator=(Slot&& other) noexcept {
    if (this != &other) {
        // The place held until now is given back before the other one is taken over; otherwise its
        // counts would never go down.
        if (m_owner)
            m_owner->leave(m_session, m_user);
        m_owner = std::exchange(other.m_owner, nullptr);
        m_session = other.m_session;
        m_user = std::move(other.m_user);
    }
    return *this;
}

SessionCallLimit::Slot::~Slot() {
    if (m_owner)
        m_owner->leave(m_session, m_user);
}

SessionCallLimit::Slot SessionCallLimit::enter(int32_t session, const std::string& user) {
    // With both limits off nothing is counted, and the empty slot has nothing to give back.
    if (m_limit == 0 && m_userLimit == 0)
        return Slot();
    std::lock_guard lock(m_mutex);
    // Creates a count of 0 for a session not seen before. The refusal below cannot leave such an
    // entry behind, as it needs a count of at least 1.
    size_t& running = m_running[session];
    if (m_limit > 0 && running >= m_limit)
        throw ServerError(ErrorCode::ResourceExhausted,
                          "Demasiadas llamadas a la vez en esta sesión (máximo " +
                              std::to_string(m_limit) +
                              "): espere a que terminen las que están en curso");
    size_t& ofUser = m_runningOfUser[user];
    if (m_userLimit > 0 && ofUser >= m_userLimit) {
        // The lookup above may have just created this entry. A user at the limit who calls from a
        // new session would otherwise leave a count of 0 that no leave() removes.
        if (running == 0)
            m_running.erase(session);
        throw ServerError(ErrorCode::ResourceExhausted,
                          "Demasiadas llamadas a la vez de este usuario (máximo " +
                              std::to_string(m_userLimit) +
                              "): espere a que terminen las que están en curso");
    }
    // Both counts go up only after both checks have passed, so a refused call changes neither.
    ++running;
    ++ofUser;
    return Slot(*this, session, user);
}

void SessionCallLimit::leave(int32_t session, const std::string& user) {
    std::lock_guard lock(m_mutex);
    const auto it = m_running.find(session);
    // Counts that reach 0 are erased, so the tables hold just the sessions and users with calls
    // running.
    if (it != m_running.end() && --it->second == 0)
        m_running.erase(it);
    const auto ofUser = m_runningOfUser.find(user);
    if (ofUser != m_runningOfUser.end() && --ofUser->second == 0)
        m_runningOfUser.erase(ofUser);
}

// Checks at a quarter of the limit, kept between 10 ms and 1 s: 400 ms gives 100 ms, 20 ms gives
// 10 ms and 20 s gives 1 s. A stall is thus noticed up to about one period after the limit. With a
// limit of 0 no thread starts and watches register nothing.
StreamWatchdog::StreamWatchdog(std::chrono::milliseconds stallLimit, ServerLog& log)
    : m_limit(stallLimit),
      m_period(std::clamp<std::chrono::milliseconds>(stallLimit / 4, std::chrono::milliseconds(10),
                                                     std::chrono::seconds(1))),
      m_log(log) {
    if (m_limit.count() > 0)
        m_thread = std::thread([this] { run(); });
}

StreamWatchdog::~StreamWatchdog() {
    {
        // Set under the mutex so that the thread cannot test the flag, miss the notification and
        // then sleep for good.
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_changed.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

void StreamWatchdog::run() {
    std::unique_lock lock(m_mutex);
    while (!m_stopping) {
        if (m_entries.empty()) {
            // Sleeps without a time limit while there are no streams; the first Watch or the
            // destructor wakes it.
            m_changed.wait(lock);
            continue;
        }
        m_changed.wait_for(lock, m_period);
        const auto now = Clock::now();
        std::vector<std::string> lines;
        for (auto& [id, entry] : m_entries) {
            // The largest time point marks a stream with no write under way. The cancelled flag
            // keeps a stream from being cancelled and logged again while its call winds down.
            if (entry.cancelled || entry.writingSince == Clock::time_point::max() ||
                now - entry.writingSince < m_limit)
                continue;
            // Under the lock: the call's context lives as long as its entry.
            entry.rpc->TryCancel();
            entry.cancelled = true;
            lines.push_back("cancelada " + entry.what + ": su cliente no leyó nada en " +
                            DurationText(m_limit));
        }
        if (lines.empty())
            continue;
        // The log is written without the mutex, so a slow log does not hold up streams in
        // writing() and written().
        lock.unlock();
        for (const std::string& line : lines)
            m_log.warning(line);
        lock.lock();
    }
}

StreamWatchdog::Watch::Watch(StreamWatchdog& owner, grpc::ServerContextBase& rpc, std::string what)
    : m_owner(owner) {
    if (m_owner.m_limit.count() <= 0)
        return;
    bool first = false;
    {
        std::lock_guard lock(m_owner.m_mutex);
        m_id = m_owner.m_nextId++;
        first = m_owner.m_entries.empty();
        m_owner.m_entries.emplace(m_id, Entry{&rpc, std::move(what)});
    }
    // Only the first entry needs to wake the thread: with others present it already wakes by
    // itself once per period.
    if (first)
        m_owner.m_changed.notify_all();
}

StreamWatchdog::Watch::~Watch() {
    if (m_id == 0)
        return;
    // Waits for a check in progress, so the thread is done with the call's context before this
    // returns.
    std::lock_guard lock(m_owner.m_mutex);
    m_owner.m_entries.erase(m_id);
}

void StreamWatchdog::Watch::writing() {
    if (m_id == 0)
        return;
    std::lock_guard lock(m_owner.m_mutex);
    m_owner.m_entries.at(m_id).writingSince = Clock::now();
}

void StreamWatchdog::Watch::written() {
    if (m_id == 0)
        return;
    std::lock_guard lock(m_owner.m_mutex);
    // Stops the clock, so the time a stream spends preparing its next part does not count as a
    // stall.
    m_owner.m_entries.at(m_id).writingSince = Clock::time_point::max();
}

} // namespace qv::server
