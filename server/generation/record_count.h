#pragma once

#include "db/dialect.h"

#include <cstdint>
#include <exception>
#include <future>
#include <memory>
#include <optional>
#include <string>

namespace qv::server {

/// @brief The number of records the client's query gives (SapRecordCursor::count), counted
/// on a connection and a thread of its own while the run reads the records: the run needs
/// it only for its progress row and to say that there was nothing to read.
///
/// The connection's interrupt stops the count with the call. Not thread-safe: one owner.
class RecordCount {
  public:
    /// @param db a connection for the count alone, which it keeps until it is done.
    RecordCount(std::unique_ptr<Connection> db, std::string clientText, int company,
                std::string processDate);
    /// @brief Waits for the count, whatever it came to.
    ~RecordCount();
    RecordCount(const RecordCount&) = delete;
    RecordCount& operator=(const RecordCount&) = delete;

    /// @brief True once the count is in, or failed; never waits.
    bool ready();

    /// @brief Waits for the count. @throws what the count threw (as SapRecordCursor::count).
    int64_t get();

  private:
    std::future<int64_t> m_counting;
    std::optional<int64_t> m_records;
    std::exception_ptr m_error;
};

} // namespace qv::server
