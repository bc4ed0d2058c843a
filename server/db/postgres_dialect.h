#pragma once

#include "db/dialect.h"

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

namespace qv::server {

/// @brief How a PostgreSQL connection is opened.
struct PostgresOptions {
    std::chrono::milliseconds statementTimeLimit{0}; ///< the longest a statement runs; 0: none
    /// Client texts are also scanned for functions and recursion before they reach the
    /// database's privileges; off only where a test shows the privileges alone.
    bool checkClientTexts = true;
    /// The longest the connection waits for each host of the URI to answer (libpq waits at
    /// least 2 s) and for a sent packet to be acknowledged; 0: libpq's defaults (no limit).
    /// The URI's own connect_timeout and tcp_user_timeout take precedence.
    std::chrono::milliseconds connectTimeLimit{0};
};

/// @brief True for a "postgresql://" or "postgres://" connection URI.
bool IsPostgresUri(std::string_view target);

/// @brief Opens a connection from a libpq URI. The password never comes from the URI: libpq
/// takes it from PGPASSWORD, the password file (PGPASSFILE) or the service file.
/// @throws ServerError (InvalidArgument) for a URI that is malformed or carries a password,
/// (Internal) when the database cannot be reached.
std::unique_ptr<Connection> OpenPostgres(const std::string& uri,
                                         const PostgresOptions& options = {});

/// @brief The URI without its password, for messages.
std::string PostgresUriForDisplay(const std::string& uri);

/// @brief The login role a confined client text runs as on PostgreSQL: one per set of
/// served tables ("qv_lee_nm_sapmc"), owning nothing and a member of no role. A guard reads
/// through a connection of its own as that role, opened on first use once the database is
/// seen to confine it (see ReaderConfinementFault).
std::string ReaderRoleOf(const std::vector<std::string>& tables);

} // namespace qv::server
