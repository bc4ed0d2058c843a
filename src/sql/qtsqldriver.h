#pragma once

#include "sdatabase.h"

#include <memory>

namespace qv {

/// @brief The driver an SDatabase reaches its database through unless told otherwise: Qt
/// SQL with the driver of the DriverID's kind (QODBC, QOCI, QSQLITE, QPSQL), each connection
/// under a name of its own.
///
/// Statements with parameters are prepared once and kept for reuse (at most 64, then the
/// cache starts again); those without are sent as they stand. Queries run forward only, with
/// numbers as doubles. On SQLite the transaction statements are sent as text, so that a
/// transaction takes the write lock when it starts; CHR is registered on connecting.
/// Error messages are the database's own words with the password masked.
/// The connect, query and transaction calls throw as SDatabaseDriver says; a query's column
/// text that is no date in a date column throws Exception (Conversion), an array parameter
/// Exception (VariantConversion).
std::unique_ptr<SDatabaseDriver> MakeQtSqlDriver();

} // namespace qv
