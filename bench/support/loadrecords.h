#pragma once

#include "db/dialect.h"

#include <string>

namespace qv::server::bench {

/// @brief Replaces the interface records by `documents` balanced documents of company 1 on
/// `date` ("YYYY-MM-DD HH:MM:SS"), each of `linesPerDocument` lines: half debits to expense
/// accounts with a cost centre, half credits to payables with a third party. The same
/// records on every call.
void InsertLoadRecords(Connection& db, int documents, int linesPerDocument,
                       const std::string& date);

/// @brief Adds the same records as InsertLoadRecords on `date`, keeping the records of
/// other dates.
void AddLoadRecords(Connection& db, int documents, int linesPerDocument, const std::string& date);

} // namespace qv::server::bench
