#pragma once

#include <functional>

namespace qv::server {

class Connection;

/// @brief The most times a transaction of the server runs when the database keeps ending it
/// for a conflict with another.
inline constexpr int kTransactionAttempts = 5;

/// @brief Runs `work` inside a write transaction of `db` and commits it. When the database
/// rolls it back for a serialization failure or a deadlock (IsTransactionConflict), the
/// whole transaction runs again after a short pause, at most kTransactionAttempts times in
/// all; any other failure, a constraint violation among them, is thrown at once. `work`
/// may thus run more than once: it acts only on `db` until it returns.
/// @throws ServerError the failure of the last attempt (with its SQLSTATE).
void RunWriteTransaction(Connection& db, const std::function<void()>& work);

} // namespace qv::server
