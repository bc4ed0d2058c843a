#pragma once

#include "db/connection_pool.h"
#include "providers/provider.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace qv::server {

/// @brief What a provider opens for its result: the statement and what it reads through,
/// held while the result is being sent (the statement ends first, the connection last).
struct OpenedResult {
    ConnectionPool::Lease connection;
    std::unique_ptr<ReadGuard> guard; ///< null: an unconfined statement
    std::unique_ptr<Statement> statement;
};

/// @brief A statement's result as data packet parts, read on demand: fields from the declared
/// column types (a column without one takes the kind of its first value), required from NOT
/// NULL, then every row. Each next() steps the statement only as far as the next part, so a
/// stream whose client reads slowly, or not at all, keeps the open statement and the parts it
/// was given, and no thread. Not thread-safe: one next() at a time, from whichever thread.
class PacketSource {
  public:
    /// @brief Rows as ColumnBatch parts when `columnar`, otherwise as RowChunk parts.
    PacketSource(OpenedResult result, bool columnar);
    PacketSource(const PacketSource&) = delete;
    PacketSource& operator=(const PacketSource&) = delete;

    /// @brief Puts the next part to send into `part`, whose content (a part already sent) the
    /// source takes to reuse its buffers; false once the result has ended. The source keeps no
    /// hold on `part` afterwards. @throws ServerError (ResourceExhausted) for a row of more
    /// than kMaxRowBytes.
    bool next(wire::DataPacketPart& part);

  private:
    void start();
    void addRow();

    OpenedResult m_result;
    PacketWriter m_out;
    wire::DataPacketPart* m_target = nullptr; ///< where next() puts the part m_out hands over
    wire::DataPacketPart m_queued;            ///< a second part handed over by the same row
    bool m_ready = false;                     ///< m_out has handed a part over
    bool m_hasQueued = false;
    bool m_started = false;
    bool m_ended = false;
    bool m_hasRow = false;
    int64_t m_number = 0;
    std::vector<int> m_served; ///< the columns served (the schema keeps some to itself)
    std::vector<DeclaredType> m_types;
    // One set of values for the whole stream: each row reuses their buffers. A value equal
    // to the one above it (dates, codes, flags) keeps its encoded form.
    std::vector<SqlValue> m_values;
    std::vector<wire::Value> m_cells;
    std::vector<char> m_changed;
};

} // namespace qv::server
