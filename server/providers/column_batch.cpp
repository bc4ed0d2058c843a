/*
 * Packs rows into columns, one value at a time. Each batch starts with clear(); then every row
 * takes one add() per column, from left to right, and an endRow(). A column starts typed, with its
 * values in one array and its nulls in a bitmap, and is rewritten as a list of mixed values once a
 * value does not fit its kind. It stays mixed until the next clear(). Texts are stored once per
 * column and referred to by id.
 */
#include "providers/column_batch.h"

#include <functional>
#include <string_view>

namespace qv::server {
namespace {

enum class Storage { Integer, Real, Text, Bytes, Other };

// Groups the kinds by the array that carries them: currency and booleans travel as integers, dates
// as reals. integerOf, realOf and typedValue must agree with this grouping, or toMixed would
// rebuild other values than were added.
Storage storageOf(int kind) {
    switch (kind) {
    case wire::Value::kInt8:
    case wire::Value::kUint8:
    case wire::Value::kInt16:
    case wire::Value::kUint16:
    case wire::Value::kInt32:
    case wire::Value::kUint32:
    case wire::Value::kInt64:
    case wire::Value::kUint64:
    case wire::Value::kCurrency:
    case wire::Value::kBoolean:
        return Storage::Integer;
    case wire::Value::kSingle:
    case wire::Value::kDouble:
    case wire::Value::kDate:
        return Storage::Real;
    case wire::Value::kOleStr:
    case wire::Value::kText:
        return Storage::Text;
    case wire::Value::kByteArray:
        return Storage::Bytes;
    default:
        return Storage::Other;
    }
}

int64_t integerOf(const wire::Value& v) {
    switch (v.kind_case()) {
    case wire::Value::kInt8:
        return v.int8();
    case wire::Value::kUint8:
        return v.uint8();
    case wire::Value::kInt16:
        return v.int16();
    case wire::Value::kUint16:
        return v.uint16();
    case wire::Value::kInt32:
        return v.int32();
    case wire::Value::kUint32:
        return v.uint32();
    case wire::Value::kInt64:
        return v.int64();
    case wire::Value::kUint64:
        // Keeps the bits: the largest uint64 is stored as -1, and the cast in typedValue turns it
        // back.
        return static_cast<int64_t>(v.uint64());
    case wire::Value::kCurrency:
        return v.currency();
    default:
        // Only a boolean gets here, because add() calls this for integer storage alone.
        return v.boolean() ? 1 : 0;
    }
}

double realOf(const wire::Value& v) {
    switch (v.kind_case()) {
    case wire::Value::kSingle:
        return v.single();
    case wire::Value::kDouble:
        return v.double_();
    default:
        return v.date();
    }
}

// The value at `index` of the typed arrays, as a value of `kind` again.
void typedValue(const wire::Column& c, int kind, int index, wire::Value& v) {
    switch (kind) {
    case wire::Value::kInt8:
        v.set_int8(static_cast<int32_t>(c.integers(index)));
        break;
    case wire::Value::kUint8:
        v.set_uint8(static_cast<uint32_t>(c.integers(index)));
        break;
    case wire::Value::kInt16:
        v.set_int16(static_cast<int32_t>(c.integers(index)));
        break;
    case wire::Value::kUint16:
        v.set_uint16(static_cast<uint32_t>(c.integers(index)));
        break;
    case wire::Value::kInt32:
        v.set_int32(static_cast<int32_t>(c.integers(index)));
        break;
    case wire::Value::kUint32:
        v.set_uint32(static_cast<uint32_t>(c.integers(index)));
        break;
    case wire::Value::kInt64:
        v.set_int64(c.integers(index));
        break;
    case wire::Value::kUint64:
        v.set_uint64(static_cast<uint64_t>(c.integers(index)));
        break;
    case wire::Value::kCurrency:
        v.set_currency(c.integers(index));
        break;
    case wire::Value::kBoolean:
        v.set_boolean(c.integers(index) != 0);
        break;
    case wire::Value::kSingle:
        v.set_single(static_cast<float>(c.reals(index)));
        break;
    case wire::Value::kDouble:
        v.set_double_(c.reals(index));
        break;
    case wire::Value::kDate:
        v.set_date(c.reals(index));
        break;
    case wire::Value::kOleStr:
        v.set_ole_str(c.texts(static_cast<int>(c.text_ids(index))));
        break;
    case wire::Value::kText:
        v.set_text(c.texts(static_cast<int>(c.text_ids(index))));
        break;
    // Only byte arrays get here: a column whose kind is still 0 has had nothing but nulls, for
    // which toMixed does not call this.
    default:
        v.set_byte_array(c.byte_values(index));
        break;
    }
}

bool isNullAt(const std::string& nulls, uint32_t row) {
    // add() grows the bitmap only as far as the last null, so a row beyond its end is not null.
    return row / 8 < nulls.size() &&
           (static_cast<unsigned char>(nulls[row / 8]) >> (row % 8) & 1) != 0;
}

} // namespace

void ColumnBatchBuilder::clear(wire::ColumnBatch& batch, size_t columns) {
    batch.set_row_count(0);
    while (static_cast<size_t>(batch.columns_size()) < columns)
        batch.add_columns();
    while (static_cast<size_t>(batch.columns_size()) > columns)
        batch.mutable_columns()->RemoveLast();
    for (wire::Column& column : *batch.mutable_columns())
        column.Clear();
    m_states.resize(columns);
    for (ColumnState& state : m_states) {
        state.kind = 0;
        state.mixed = false;
        // Frees the slots but keeps the table's size, so later batches need not grow it again.
        std::fill(state.table.begin(), state.table.end(), 0);
        state.texts = 0;
        state.last = 0;
    }
    m_column = 0;
    m_rows = 0;
}

void ColumnBatchBuilder::add(wire::ColumnBatch& batch, const wire::Value& value, bool sameAsAbove) {
    wire::Column& column = *batch.mutable_columns(static_cast<int>(m_column));
    // Moves on to the next column, so a row must not have more values than the columns given to
    // clear().
    ColumnState& state = m_states[m_column++];
    const int kind = value.kind_case();
    // An unset value (the client's Empty) is no null: it travels among the mixed values.
    const bool null = kind == wire::Value::kNull;
    if (null) {
        std::string& nulls = *column.mutable_nulls();
        if (nulls.size() <= m_rows / 8)
            nulls.resize(m_rows / 8 + 1, '\0');
        // Row 10 sets bit 2 of byte 1. The bit is set in mixed columns too.
        nulls[m_rows / 8] = static_cast<char>(nulls[m_rows / 8] | (1 << (m_rows % 8)));
    }
    // Nulls neither choose nor break a column's kind.
    if (!state.mixed && !null) {
        // Arrays, blob references and unset values have no array of their own.
        if (state.kind == 0 && storageOf(kind) != Storage::Other) {
            state.kind = kind;
            column.set_kind(static_cast<uint32_t>(kind));
        }
        // Kinds must match exactly: an int64 after an int32 makes the column mixed although both
        // are stored as integers. The second test is needed for an unset value in a column without
        // a kind, where both kinds are 0 and so equal.
        if (state.kind != kind || storageOf(kind) == Storage::Other)
            toMixed(column, state);
    }
    // In a mixed column a null takes a place of its own, so the index in the list is the row
    // number.
    if (state.mixed) {
        wire::Value& out = *column.add_mixed();
        if (null)
            out.set_null(true);
        else
            out = value;
        return;
    }
    // In a typed column a null leaves only its bit, so the arrays hold just the values that are
    // not null.
    if (null)
        return;
    switch (storageOf(kind)) {
    case Storage::Integer:
        column.add_integers(integerOf(value));
        break;
    case Storage::Real:
        column.add_reals(realOf(value));
        break;
    case Storage::Text:
        column.add_text_ids(textId(column, state,
                                   kind == wire::Value::kText ? value.text() : value.ole_str(),
                                   sameAsAbove));
        break;
    default:
        column.add_byte_values(value.byte_array());
        break;
    }
}

void ColumnBatchBuilder::endRow(wire::ColumnBatch& batch) {
    m_column = 0;
    batch.set_row_count(++m_rows);
}

// Values of different kinds in one batch: the rows so far become one value each.
void ColumnBatchBuilder::toMixed(wire::Column& column, ColumnState& state) const {
    // Counts the typed values, not the rows: with 7, null, 9 the array holds 7 and 9, and row 2
    // reads index 1. The current row is not among m_rows yet; add() appends its value afterwards.
    int next = 0;
    for (uint32_t row = 0; row < m_rows; ++row) {
        wire::Value& out = *column.add_mixed();
        if (isNullAt(column.nulls(), row))
            out.set_null(true);
        else
            typedValue(column, state.kind, next++, out);
    }
    column.clear_integers();
    column.clear_reals();
    column.clear_text_ids();
    column.clear_texts();
    column.clear_byte_values();
    column.set_kind(0);
    // The text table still has entries for the texts just cleared. Nothing reads them, since add()
    // returns before textId for a mixed column and clear() empties the table.
    state.mixed = true;
}

uint32_t ColumnBatchBuilder::textId(wire::Column& column, ColumnState& state,
                                    const std::string& text, bool sameAsAbove) const {
    // The text of the row above, already in this batch, was the last one added.
    if (sameAsAbove && m_rows > 0 && state.texts > 0)
        return state.last;
    // On a batch's first row the row above belongs to the batch before, whose ids are gone, so the
    // text is looked up whatever the flag says.
    state.last = lookup(column, state, text);
    return state.last;
}

uint32_t ColumnBatchBuilder::lookup(wire::Column& column, ColumnState& state,
                                    const std::string& text) {
    constexpr int kHashShift = 32;
    // Growing before the search keeps the table at most half full, so probing always ends at a
    // free slot. With 64 slots, 31 stored texts still fit, and 32 make it grow to 128. Sizes are
    // powers of two, as the mask requires.
    if (state.table.size() < 2 * (size_t{state.texts} + 1)) {
        std::vector<uint64_t> grown(std::max<size_t>(64, state.table.size() * 2), 0);
        const size_t mask = grown.size() - 1;
        for (const uint64_t entry : state.table) {
            if (entry == 0)
                continue;
            // The stored hash is enough to place an entry again, so no text is read while growing.
            size_t at = (entry >> kHashShift) & mask;
            while (grown[at] != 0)
                at = (at + 1) & mask;
            grown[at] = entry;
        }
        state.table = std::move(grown);
    }
    // The hash kept beside each id spares comparing the texts that only share a slot.
    const auto hash = static_cast<uint32_t>(std::hash<std::string_view>{}(text));
    const size_t mask = state.table.size() - 1;
    size_t at = hash & mask;
    for (; state.table[at] != 0; at = (at + 1) & mask) {
        const uint64_t entry = state.table[at];
        if (static_cast<uint32_t>(entry >> kHashShift) != hash)
            continue;
        // Different texts can share all 32 bits of the hash, so the text itself decides.
        const auto id = static_cast<uint32_t>(entry) - 1;
        if (column.texts(static_cast<int>(id)) == text)
            return id;
    }
    // The id is stored plus one so that no entry is ever 0, the mark of a free slot: hash 0 with
    // id 0 gives 1.
    state.table[at] = uint64_t{hash} << kHashShift | (state.texts + 1);
    column.add_texts(text);
    return state.texts++;
}

} // namespace qv::server
