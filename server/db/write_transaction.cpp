#include "db/write_transaction.h"

#include "base/server_error.h"
#include "db/dialect.h"
#include "db/sql_state.h"

#include <chrono>
#include <random>
#include <thread>

namespace qv::server {
namespace {

// Spread out, so that the two sides of a deadlock do not meet again at once.
std::chrono::milliseconds pauseBefore(int attempt) {
    thread_local std::minstd_rand random{std::random_device{}()};
    std::uniform_int_distribution<int> jitter(0, 10 * attempt);
    return std::chrono::milliseconds(5 * attempt + jitter(random));
}

} // namespace

void RunWriteTransaction(Connection& db, const std::function<void()>& work) {
    for (int attempt = 1;; ++attempt) {
        try {
            Transaction transaction(db);
            work();
            transaction.commit();
            return;
        } catch (const ServerError& failure) {
            if (!IsTransactionConflict(failure.sqlState()) || attempt >= kTransactionAttempts)
                throw;
        }
        std::this_thread::sleep_for(pauseBefore(attempt));
    }
}

} // namespace qv::server
