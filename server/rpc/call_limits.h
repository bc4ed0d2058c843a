#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <grpcpp/server_context.h>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>

namespace qv::server {

class ServerLog;

/// @brief Counts the calls each session, and each user over all its sessions, has running,
/// so that one session or one user cannot take the server's threads and connections from
/// everyone else (a user may open as many sessions as it likes). Thread-safe.
class SessionCallLimit {
  public:
    /// @brief The limits, by name: two counts side by side would swap unnoticed.
    struct Limits {
        size_t perSession = 0; ///< calls one session may run at once; 0: no limit
        size_t perUser = 0;    ///< calls one user may run at once, over all its sessions; 0: none
    };

    explicit SessionCallLimit(Limits limits)
        : m_limit(limits.perSession), m_userLimit(limits.perUser) {}

    /// @brief A running call of a session; it stops counting when destroyed.
    class Slot {
      public:
        Slot() = default; ///< a call without a session: nothing counted
        Slot(const Slot&) = delete;
        Slot& operator=(const Slot&) = delete;
        Slot(Slot&& other) noexcept;
        Slot& operator=(Slot&& other) noexcept;
        ~Slot();

      private:
        friend class SessionCallLimit;
        Slot(SessionCallLimit& owner, int32_t session, std::string user)
            : m_owner(&owner), m_session(session), m_user(std::move(user)) {}

        SessionCallLimit* m_owner = nullptr;
        int32_t m_session = 0;
        std::string m_user;
    };

    /// @brief Counts a new call of `session`, a session of `user`.
    /// @throws ServerError (ResourceExhausted) when the session, or the user, already runs
    /// its limit.
    Slot enter(int32_t session, const std::string& user);

  private:
    void leave(int32_t session, const std::string& user);

    size_t m_limit;
    size_t m_userLimit;
    std::mutex m_mutex;
    std::unordered_map<int32_t, size_t> m_running;
    std::unordered_map<std::string, size_t> m_runningOfUser;
};

/// @brief Cancels streams whose clients have stopped reading.
///
/// A write stays pending while the client reads nothing and the transport's window is full;
/// a stream so held keeps its state and, for a provider, its pooled connection. The
/// watchdog's thread sweeps the pending writes and cancels the call (TryCancel) of one that
/// has waited longer than the limit; the write then completes as failed and the call
/// finishes, giving back what it held. Time the server spends between writes (a slow query)
/// never counts. Thread-safe.
class StreamWatchdog {
  public:
    /// @param stallLimit how long one write may wait; 0: no watch at all
    StreamWatchdog(std::chrono::milliseconds stallLimit, ServerLog& log);
    ~StreamWatchdog();
    StreamWatchdog(const StreamWatchdog&) = delete;
    StreamWatchdog& operator=(const StreamWatchdog&) = delete;

    /// @brief The writes of one call, watched while it lives (it must end before the call's
    /// context does).
    class Watch {
      public:
        Watch(StreamWatchdog& owner, grpc::ServerContextBase& rpc, std::string what);
        ~Watch();
        Watch(const Watch&) = delete;
        Watch& operator=(const Watch&) = delete;

        /// @brief A write has started; it counts until written().
        void writing();
        /// @brief The write has completed, sent or failed.
        void written();

      private:
        StreamWatchdog& m_owner;
        uint64_t m_id = 0;
    };

  private:
    using Clock = std::chrono::steady_clock;

    struct Entry {
        grpc::ServerContextBase* rpc;
        std::string what;
        Clock::time_point writingSince = Clock::time_point::max(); ///< max: not writing
        bool cancelled = false;
    };

    void run();

    std::chrono::milliseconds m_limit;
    std::chrono::milliseconds m_period; ///< between two looks at the writes
    ServerLog& m_log;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::map<uint64_t, Entry> m_entries;
    uint64_t m_nextId = 1;
    bool m_stopping = false;
    std::thread m_thread;
};

} // namespace qv::server
