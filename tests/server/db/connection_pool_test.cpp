#include "base/server_error.h"
#include "db/connection_pool.h"
#include "db/sqlite_dialect.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <thread>
#include <unistd.h>

using namespace qv::server;

namespace {

ConnectionPool memoryPool(size_t max, size_t reserve, std::chrono::milliseconds wait) {
    return ConnectionPool([] { return OpenSqlite(":memory:"); },
                          {.maxConnections = max, .reserve = reserve, .waitLimit = wait});
}

// Waiting for a connection has a limit and ends in a clear refusal; the reserve keeps log-ins
// answering while ordinary work holds the rest.
TEST(ConnectionPool, WaitsAreBoundedAndTheReserveIsKeptForLogIns) {
    ConnectionPool pool = memoryPool(3, 1, std::chrono::milliseconds(100));
    auto first = pool.acquire();
    auto second = pool.acquire();
    const auto started = std::chrono::steady_clock::now();
    try {
        pool.acquire();
        FAIL() << "an ordinary caller took the reserve";
    } catch (const ServerError& e) {
        EXPECT_EQ(e.code(), ErrorCode::ResourceExhausted);
        EXPECT_EQ(e.message(), "Servidor ocupado, intente de nuevo");
    }
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(100));
    {
        auto login = pool.acquire(ConnectionPool::Priority::Reserved);
        EXPECT_THROW(pool.acquire(ConnectionPool::Priority::Reserved), ServerError);
    }

    // A connection given back wakes a waiting caller.
    std::optional<ConnectionPool::Lease> waited;
    std::thread waiter([&] {
        try {
            waited.emplace(pool.acquire());
        } catch (const ServerError&) {
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    { auto gone = std::move(second); }
    waiter.join();
    EXPECT_TRUE(waited.has_value());
}

// Past the server's stop grace nothing waits on: neither a caller that waits for a connection
// nor a statement that waits for the lock another program holds on the database (SQLite's
// own wait would take its whole busy timeout).
TEST(ConnectionPool, TheStopEndsTheWaitsForAConnectionAndForALock) {
    const std::string path = testing::TempDir() + "pool_stop_" + std::to_string(::getpid()) + ".db";
    std::atomic<bool> stop{false};
    ConnectionPool pool([&] { return OpenSqlite(path, {.busyTimeout = std::chrono::seconds(30)}); },
                        {.maxConnections = 1, .waitLimit = std::chrono::seconds(30)});
    pool.setStop([&] { return stop.load(); });
    auto other = OpenSqlite(path);
    other->executeScript("CREATE TABLE t (x INTEGER); BEGIN EXCLUSIVE");
    {
        auto lent = pool.acquire();
        std::thread stopper([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            stop = true;
        });
        try {
            pool.acquire();
            ADD_FAILURE() << "a second connection out of a pool of one";
        } catch (const ServerError& e) {
            EXPECT_EQ(e.code(), ErrorCode::Cancelled) << e.message();
        }
        stopper.join();
        try {
            Execute(*lent, "INSERT INTO t VALUES (1)");
            ADD_FAILURE() << "written past another program's lock";
        } catch (const ServerError& e) {
            EXPECT_EQ(e.code(), ErrorCode::Cancelled) << e.message();
        }
    }
    other->executeScript("ROLLBACK");
    other.reset();
    for (const char* suffix : {"", "-wal", "-shm"})
        std::remove((path + suffix).c_str());
}

} // namespace
