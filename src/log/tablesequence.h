#pragma once

#include <QString>
#include <cstdint>

namespace qv {

class SDatabase;

/// @brief Hands out the next number of a table's key column for a company and records it
/// in the control table GN_CORMT (COD_EMPR, NOM_TABL in upper case, RMT_MAXI).
///
/// The number is one more than the larger of the recorded last number and the largest value
/// of `column` among the company's rows of `table`; the control row is created on first use
/// (a row found with a null number is updated instead). The read and the write run in one
/// transaction that holds the control row (on SQLite the database) until the number is
/// recorded, so processes drawing at the same time never receive the same number. When the
/// connection is already inside a transaction the drawing joins it.
///
/// @throws Exception (General) when `table` or `column` is not a plain identifier, before
/// any statement runs; the database's errors, after which GN_CORMT is as it was.
int32_t NextTableSequence(SDatabase& database, int16_t company, const QString& table,
                          const QString& column);

} // namespace qv
