#pragma once

#include "context/value_codec.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qv::server {

/// @brief Builds rows into the column form of a batch (see wire::ColumnBatch), value by value.
///
/// The batch message is reused: clear() keeps the memory of its arrays and texts, so a
/// stream of batches allocates only while its first batches grow. Each distinct text of a
/// column is sent once per batch.
class ColumnBatchBuilder {
  public:
    /// @brief Starts an empty batch of `columns` columns in `batch`.
    void clear(wire::ColumnBatch& batch, size_t columns);
    /// @brief Adds the value of the next column of the current row; `sameAsAbove` says it
    /// equals that column's value in the row before, which then needs no comparing.
    void add(wire::ColumnBatch& batch, const wire::Value& value, bool sameAsAbove = false);
    /// @brief Ends the current row.
    void endRow(wire::ColumnBatch& batch);

  private:
    struct ColumnState {
        int kind = 0; ///< the kind of the batch's values; 0 until one arrives
        bool mixed = false;
        /// By hash: its upper half the text's hash, its lower the text id + 1; 0 is free.
        std::vector<uint64_t> table;
        uint32_t texts = 0;
        uint32_t last = 0; ///< the text id of the column's last text
    };

    void toMixed(wire::Column& column, ColumnState& state) const;
    uint32_t textId(wire::Column& column, ColumnState& state, const std::string& text,
                    bool sameAsAbove) const;
    static uint32_t lookup(wire::Column& column, ColumnState& state, const std::string& text);

    std::vector<ColumnState> m_states;
    size_t m_column = 0;
    uint32_t m_rows = 0;
};

} // namespace qv::server
