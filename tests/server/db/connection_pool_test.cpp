#include "base/server_error.h"
#include "db/connection_pool.h"
#include "db/sqlite_dialect.h"

#include <chrono>
#include <gtest/gtest.h>
#include <optional>
#include <thread>

using namespace qv::server;

namespace {

ConnectionPool memoryPool(size_t max, size_t reserve, std::chrono::milliseconds wait) {
    return ConnectionPool([] { return OpenSqlite(":memory:"); }, max, reserve, wait);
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

} // namespace
