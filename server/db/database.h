#pragma once

#include "db/dialect.h"

#include <chrono>
#include <memory>
#include <string>

namespace qv::server {

/// @brief How the server's database is opened, whichever it is.
struct DatabaseOptions {
    bool create = true; ///< a SQLite file that does not exist is created
    std::chrono::milliseconds statementTimeLimit{0}; ///< the longest a statement runs; 0: none
    /// A connection for readers: on SQLite statements that would write fail. On PostgreSQL
    /// it stays writable, as the confinement of a client's text records its companies first;
    /// the client's text itself runs on a reader role's own login, in a READ ONLY transaction.
    bool readOnly = false;
    /// See PostgresOptions::checkClientTexts.
    bool checkClientTexts = true;
    /// See PostgresOptions::connectTimeLimit (a SQLite file opens at once).
    std::chrono::milliseconds connectTimeLimit{0};
};

/// @brief True when `target` names a PostgreSQL database ("postgresql://..."), false for
/// a SQLite file.
bool IsDatabaseUri(const std::string& target);

/// @brief Opens a SQLite file or a PostgreSQL database given by its URI (see OpenPostgres:
/// a URI that carries a password is refused).
/// @throws ServerError when it cannot be opened.
std::unique_ptr<Connection> OpenDatabase(const std::string& target,
                                         const DatabaseOptions& options = {});

/// @brief `target` as messages and logs show it (never a password).
std::string DatabaseForDisplay(const std::string& target);

} // namespace qv::server
