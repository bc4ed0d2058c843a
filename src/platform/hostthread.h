#pragma once

#include <QString>
#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <utility>

namespace qv {

/// @brief Scheduling priorities of a thread, lowest first.
///
/// On Linux they become nice values of the thread relative to the process's nice at the
/// moment the thread starts: tpIdle +19, tpLowest +10, tpLower +5, tpNormal 0, tpHigher -5,
/// tpHighest -10, tpTimeCritical -20 (clamped to -20..19). Best effort: raising a thread
/// above the process needs CAP_SYS_NICE or a raised RLIMIT_NICE, and without it the thread
/// simply keeps running at the process's priority.
enum TThreadPriority { tpIdle, tpLowest, tpLower, tpNormal, tpHigher, tpHighest, tpTimeCritical };

/// @brief An operating-system thread that runs Execute() once.
///
/// Created suspended (start it with Start()) or running (through NewThread(), since a thread
/// cannot start inside its base constructor, before the derived part exists). It never frees
/// itself: its owner destroys it, which waits for Execute() to return. An exception that ends
/// Execute() is caught and kept as the thread's fatal error. Finished() is set (with release
/// ordering) only after Execute() has returned and the fatal error is stored, so whatever
/// Execute() wrote may be read once Finished() reads true.
///
/// Start, SetPriority, Terminate, WaitFor and the destructor belong to the owner's thread;
/// Finished, Terminated, FatalException and HasFatalException may be read from any thread
/// (the fatal error only once Finished() is true).
class TThread {
  public:
    /// @brief A thread that does not run until Start() when `CreateSuspended`; otherwise
    /// NewThread() starts it once constructed.
    explicit TThread(bool CreateSuspended);

    /// @brief Asks Execute() to end (Terminate) and waits for it; a thread never started
    /// just goes. Derived classes whose Execute() uses their own members call
    /// WaitForExecute() first in their destructor.
    virtual ~TThread();

    TThread(const TThread&) = delete;
    TThread& operator=(const TThread&) = delete;

    /// @brief Starts the thread.
    /// @throws Exception (General) "El hilo ya fue iniciado" when it was started before;
    /// Exception (General) when the system cannot create a thread.
    void Start();

    /// @brief True while the thread has not been started.
    bool Suspended() const { return !m_started; }
    /// @brief What the constructor was told.
    bool CreatedSuspended() const { return m_createSuspended; }

    /// @brief Sets the Terminated flag that a long Execute() may poll; nothing else.
    void Terminate() { m_terminated.store(true, std::memory_order_relaxed); }
    bool Terminated() const { return m_terminated.load(std::memory_order_relaxed); }

    /// @brief True once Execute() has returned or thrown (and the thread's end callback may
    /// still be running).
    bool Finished() const { return m_finished.load(std::memory_order_acquire); }

    TThreadPriority Priority() const { return m_priority.load(std::memory_order_relaxed); }
    /// @brief Sets the priority; applied at once when running, else when the thread starts.
    /// Never throws: a refused change is ignored (see TThreadPriority).
    void SetPriority(TThreadPriority priority);

    /// @brief True when an exception ended Execute(). Read once Finished() is true.
    bool HasFatalException() const { return m_hasFatal; }
    /// @brief The message of the exception that ended Execute(), empty when none did. Read
    /// once Finished() is true.
    const QString& FatalException() const { return m_fatalMessage; }

    /// @brief Blocks until Execute() has returned and the thread has ended.
    /// @throws Exception (General) "El hilo no ha sido iniciado" for a thread never started,
    /// and when called from the thread itself.
    void WaitFor();

    /// @brief Called on the thread itself right after Finished() became true, for instance
    /// to post an event that wakes the owner. Set it before Start(); it must not throw.
    void SetOnFinished(std::function<void()> callback) { m_onFinished = std::move(callback); }

  protected:
    /// @brief The body of the thread, run once.
    virtual void Execute() = 0;

    /// @brief Waits for a started thread to end; for derived destructors. Never throws.
    void WaitForExecute() noexcept;

  private:
    void Run();
    void ApplyPriority() noexcept;

    std::thread m_thread;
    bool m_createSuspended;
    bool m_started = false;
    std::atomic<bool> m_terminated{false};
    std::atomic<bool> m_finished{false};
    std::atomic<TThreadPriority> m_priority{tpNormal};
    std::atomic<int> m_tid{0};
    int m_baseNice = 0;
    bool m_hasFatal = false;
    QString m_fatalMessage;
    std::function<void()> m_onFinished;
};

/// @brief Constructs a thread of type `T` and starts it unless it was created suspended.
/// @throws what T's constructor and Start() throw.
template <class T, class... Args> std::unique_ptr<T> NewThread(Args&&... args) {
    auto thread = std::make_unique<T>(std::forward<Args>(args)...);
    if (!thread->CreatedSuspended())
        thread->Start();
    return thread;
}

} // namespace qv
