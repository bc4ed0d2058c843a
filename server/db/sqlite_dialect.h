#pragma once

#include "db/dialect.h"

#include <chrono>
#include <memory>
#include <string>

namespace qv::server {

/// @brief How a SQLite connection is opened.
struct SqliteOptions {
    bool create = true;                              ///< create the file when it does not exist
    std::chrono::milliseconds busyTimeout{10000};    ///< wait this long for a lock
    std::chrono::milliseconds statementTimeLimit{0}; ///< the longest a statement runs; 0: none
    bool readOnly = false; ///< statements that would write fail (a connection for readers)
};

/// @brief Opens a SQLite database in WAL mode with a busy timeout, foreign keys on, the
/// defensive settings (no writable schema, no untrusted schema functions) and values and
/// stored rows limited to kMaxValueBytes. The first call turns off SQLite's count of the
/// memory it uses, a lock every allocation of every connection would otherwise take.
/// @throws ServerError (Internal) when the file cannot be opened.
std::unique_ptr<Connection> OpenSqlite(const std::string& path, const SqliteOptions& options = {});

} // namespace qv::server
