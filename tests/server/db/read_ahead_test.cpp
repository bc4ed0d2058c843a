// The thread that makes a stream's items ahead of their reader: the order, the bound on
// what it holds, an error in its place, a stop while an item is being made, and no thread
// held while its items wait for a reader.
#include "base/server_error.h"
#include "db/read_ahead.h"

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <thread>

using namespace qv::server;

namespace {

using Ahead = ReadAhead<int>;

// The threads of this process, as the system counts them.
int threadCount() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("Threads:", 0) == 0)
            return std::stoi(line.substr(8));
    }
    return -1;
}

TEST(ReadAhead, ItemsComeInOrderAtMostTheirDepthAheadAndAnErrorInItsPlace) {
    struct Row {
        const char* name;
        int failAt; ///< the item whose making throws; 0: none
        size_t depth = 1;
    };
    for (const Row& r : {Row{"to the end", 0}, Row{"two ahead", 0, 2},
                         Row{"an error after two items", 3}, Row{"two ahead, an error", 3, 2}}) {
        SCOPED_TRACE(r.name);
        std::atomic<int> made = 0;
        Ahead ahead(
            [&]() -> std::optional<int> {
                const int next = ++made;
                if (next == r.failAt)
                    throw ServerError(ErrorCode::Internal, "falló el tercero");
                return next <= 5 ? std::optional<int>(next) : std::nullopt;
            },
            r.depth);
        int taken = 0, item = 0;
        try {
            while (ahead.take(item) == Ahead::Taken::Item) {
                EXPECT_EQ(item, ++taken);
                EXPECT_LE(made.load(), taken + static_cast<int>(r.depth)) << "made too far ahead";
            }
            EXPECT_EQ(r.failAt, 0);
            EXPECT_EQ(taken, 5);
        } catch (const ServerError& error) {
            EXPECT_EQ(error.message(), "falló el tercero");
            EXPECT_EQ(taken, r.failAt - 1);
        }
    }
}

TEST(ReadAhead, AStopWaitsForTheItemBeingMadeAndKeepsIt) {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> inside = false;
    Ahead ahead([&]() -> std::optional<int> {
        inside = true;
        released.wait();
        return 7;
    });
    while (!inside)
        std::this_thread::yield();
    auto stopping = std::async(std::launch::async, [&] { ahead.stop(); });
    EXPECT_EQ(stopping.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    release.set_value();
    stopping.get();
    int item = 0;
    EXPECT_EQ(ahead.take(item), Ahead::Taken::Item);
    EXPECT_EQ(item, 7);
    EXPECT_EQ(ahead.take(item), Ahead::Taken::Stopped);
}

// Items made and not taken (a client that stopped reading its listing) keep no thread: the
// thread ends with them, and the next take starts another.
TEST(ReadAhead, ItemsWaitingForTheirReaderHoldNoThread) {
    const int before = threadCount();
    std::atomic<int> made = 0;
    Ahead ahead(
        [&]() -> std::optional<int> {
            return ++made <= 6 ? std::optional(made.load()) : std::nullopt;
        },
        2);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (threadCount() != before && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(threadCount(), before) << "a thread waits beside the items made";
    EXPECT_EQ(made.load(), 2);
    int item = 0, taken = 0;
    while (ahead.take(item) == Ahead::Taken::Item)
        EXPECT_EQ(item, ++taken);
    EXPECT_EQ(taken, 6);
}

} // namespace
