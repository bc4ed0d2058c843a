#pragma once

#include "db/dialect.h"

#include <string>

namespace qv::server::bench {

/// @brief The texts of the records: a remark and a third party of its own on every line, or
/// the same few on every document.
enum class TextShape { Distinct, Repeated };

/// @brief "distinct" or "repeated", as the benchmarks print it.
const char* ShapeName(TextShape shape);

/// @brief Replaces the interface records by `documents` balanced documents of company 1 on
/// `date` ("YYYY-MM-DD HH:MM:SS"), each of `linesPerDocument` lines: half debits to expense
/// accounts with a cost centre, half credits to payables with a third party. The same
/// records on every call.
void InsertLoadRecords(Connection& db, int documents, int linesPerDocument, const std::string& date,
                       TextShape shape = TextShape::Distinct);

/// @brief Adds the same records as InsertLoadRecords on `date`, keeping the records of
/// other dates.
void AddLoadRecords(Connection& db, int documents, int linesPerDocument, const std::string& date,
                    TextShape shape = TextShape::Distinct);

} // namespace qv::server::bench
