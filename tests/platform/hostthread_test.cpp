/*
 * Checks the life of a TThread: suspended or immediate start, waiting, the error kept when its
 * body throws, the end callback, destruction while running, and priorities. Each test passes a
 * body to TestThread, which runs it on the new thread and reports back through atomics. Most
 * threads are created suspended so that callbacks and priorities can be set before Start, and
 * WaitFor comes before the results are read.
 */
#include "platform/error.h"
#include "platform/hostthread.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <gtest/gtest.h>
#include <stdexcept>
#include <sys/resource.h>
#include <thread>

using namespace qv;

namespace {

// A thread whose body is given by the test.
class TestThread final : public TThread {
  public:
    // The base is constructed before m_body, so a body must not run until this constructor has
    // finished. The immediate-start test therefore goes through NewThread instead of constructing
    // the object directly.
    TestThread(bool suspended, std::function<void()> body)
        : TThread(suspended), m_body(std::move(body)) {}
    // The wait belongs in this class: once this destructor ends, m_body is destroyed and Execute
    // no longer resolves to the override, while the thread could still be using both.
    ~TestThread() override { WaitForExecute(); }
    std::atomic<int> runs{0};

  protected:
    // Counting before the call means that a body that throws is counted as well.
    void Execute() override {
        ++runs;
        m_body();
    }

  private:
    std::function<void()> m_body;
};

// On Linux a process id of 0 here means the calling thread, so the result depends on which thread
// asks.
int niceOfThisThread() {
    return getpriority(PRIO_PROCESS, 0);
}

// Turns the outcome of a call into text, so that a missing error shows up as a plain mismatch.
QString threadError(const std::function<void()>& call) {
    try {
        call();
    } catch (const Exception& e) {
        return e.message();
    }
    return QStringLiteral("sin error");
}

TEST(TThreadTest, SuspendedWaitsForStartRunningStartsAtOnce) {
    TestThread suspended(true, [] {});
    // Gives a thread that wrongly started by itself time to raise the counter.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(suspended.Suspended());
    EXPECT_EQ(suspended.runs, 0);
    EXPECT_FALSE(suspended.Finished());
    // Waiting for a thread that was never started has to raise an error, as it would otherwise
    // block forever.
    EXPECT_EQ(threadError([&] { suspended.WaitFor(); }),
              QStringLiteral("El hilo no ha sido iniciado"));
    suspended.Start();
    suspended.WaitFor();
    EXPECT_TRUE(suspended.Finished());
    EXPECT_EQ(suspended.runs, 1);
    EXPECT_FALSE(suspended.HasFatalException());
    EXPECT_TRUE(suspended.FatalException().isEmpty());
    // A thread runs once: finishing does not make it startable again.
    EXPECT_EQ(threadError([&] { suspended.Start(); }), QStringLiteral("El hilo ya fue iniciado"));

    auto running = NewThread<TestThread>(false, [] {});
    running->WaitFor();
    EXPECT_EQ(running->runs, 1);
    EXPECT_EQ(threadError([&] { running->Start(); }), QStringLiteral("El hilo ya fue iniciado"));

    // Never started: destroying it neither runs nor blocks.
    TestThread never(true, [] {});
}

TEST(TThreadTest, TheErrorThatEndsExecuteIsKept) {
    struct Row {
        const char* name;
        std::function<void()> body;
        QString message;
    };
    // The rows go from the most specific kind of error to a thrown int, which carries no text and
    // so gets a fixed message.
    const Row rows[] = {
        {"ours",
         [] { throw Exception(QStringLiteral("Falló la liquidación"), ErrorKind::Transport); },
         QStringLiteral("Falló la liquidación")},
        {"standard", [] { throw std::runtime_error("disco lleno"); },
         QStringLiteral("disco lleno")},
        {"anything else", [] { throw 42; },
         QStringLiteral("Error desconocido en la ejecución del hilo")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TestThread thread(true, row.body);
        thread.Start();
        thread.WaitFor();
        EXPECT_TRUE(thread.Finished());
        EXPECT_TRUE(thread.HasFatalException());
        EXPECT_EQ(thread.FatalException(), row.message);
    }
}

TEST(TThreadTest, FinishedIsSetBeforeTheEndCallbackOnTheThreadItself) {
    std::atomic<bool> finishedSeen{false};
    std::atomic<bool> otherThread{false};
    const auto owner = std::this_thread::get_id();
    TestThread thread(true, [] {});
    // The callback runs on the worker after the finished flag is set. WaitFor must not return
    // before the callback has ended, or the two flags could be read too early.
    thread.SetOnFinished([&] {
        finishedSeen = thread.Finished();
        otherThread = std::this_thread::get_id() != owner;
    });
    thread.Start();
    thread.WaitFor();
    EXPECT_TRUE(finishedSeen);
    EXPECT_TRUE(otherThread);
}

TEST(TThreadTest, DestroyingARunningThreadWaitsForExecute) {
    // Declared outside the block so that it outlives the thread that writes to it.
    std::atomic<bool> ended{false};
    {
        TestThread thread(true, [&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            ended = true;
        });
        thread.Start();
    }
    EXPECT_TRUE(ended);
}

TEST(TThreadTest, PrioritiesBecomeNiceValuesOfTheThread) {
    struct Row {
        const char* name;
        TThreadPriority priority;
        int offset;
    };
    const Row rows[] = {
        {"normal", tpNormal, 0}, {"lower", tpLower, 5},    {"lowest", tpLowest, 10},
        {"idle", tpIdle, 19},    {"higher", tpHigher, -5}, {"highest", tpHighest, -10},
    };
    const int base = niceOfThisThread();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // 999 lies outside the nice range, so a body that never ran cannot pass for a match.
        std::atomic<int> seen{999};
        TestThread thread(true, [&] { seen = niceOfThisThread(); });
        thread.SetPriority(row.priority);
        thread.Start();
        thread.WaitFor();
        EXPECT_EQ(thread.Priority(), row.priority);
        // Offsets are relative to the nice value of the test itself: from a base of 15, lowest
        // would be 25 and is cut to 19.
        const int expected = std::clamp(base + row.offset, -20, 19);
        // Raising needs privileges: without them the thread keeps the process's nice.
        if (row.offset < 0 && seen == base)
            continue;
        EXPECT_EQ(seen, expected);
    }
}

TEST(TThreadTest, APriorityChangedWhileRunningAppliesAtOnce) {
    std::atomic<bool> go{false};
    std::atomic<int> seen{999};
    // The body waits for the flag, so the nice value is read only after the priority has been
    // changed from outside.
    TestThread thread(true, [&] {
        while (!go)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        seen = niceOfThisThread();
    });
    const int base = niceOfThisThread();
    thread.Start();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    thread.SetPriority(tpLowest);
    go = true;
    thread.WaitFor();
    // Raising the nice value needs no privileges, so the exact result can be demanded here.
    EXPECT_EQ(seen, std::min(base + 10, 19));
}

} // namespace
