/*
 * Turns an open query result into packet parts that the caller pulls with next(). The first call
 * steps to the first row and describes the columns; rows then go to the writer until its sink
 * hands over a part, which is swapped into the caller's message. After the last row the writer is
 * finished once, and later calls return false.
 */
#include "providers/packet_source.h"

#include "base/server_error.h"
#include "base/text.h"
#include "db/schema.h"

#include <limits>

namespace qv::server {
namespace {

// The declared type of a column without one (an expression), from its first value.
DeclaredType inferredType(const SqlValue& value) {
    // The first row decides for the whole column: 2147483647 gives Int32, 2147483648 gives Int64.
    if (const auto* integer = std::get_if<int64_t>(&value)) {
        const bool fits = *integer >= std::numeric_limits<int32_t>::min() &&
                          *integer <= std::numeric_limits<int32_t>::max();
        return {fits ? FieldKind::Int32 : FieldKind::Int64, 0};
    }
    if (std::holds_alternative<double>(value))
        return {FieldKind::Float, 0};
    if (std::holds_alternative<Blob>(value))
        return {FieldKind::Bytes, 0};
    // Texts end here, and so do nulls, which tell nothing of the type.
    return {FieldKind::Memo, 0};
}

// An estimate for the row limit and the writer, not the exact size sent: a text of 20 bytes counts
// 24, a number or a null 10.
size_t approximateSize(const SqlValue& value) {
    if (const auto* text = std::get_if<std::string>(&value))
        return text->size() + 4;
    if (const auto* blob = std::get_if<Blob>(&value))
        return blob->bytes.size() + 4;
    return 10;
}

} // namespace

// The sink keeps a pointer to this object, so the object must stay at its address while the writer
// is in use.
PacketSource::PacketSource(OpenedResult result, bool columnar)
    : m_result(std::move(result)), m_out([columnar, this] {
          // The writer hands its part over and takes back the one sent before, to reuse.
          // A row may hand two over (the rows before it, then itself when it is that large).
          PacketWriter::Sink sink = [this](wire::DataPacketPart& part) {
              if (m_ready) {
                  m_queued.Swap(&part);
                  m_hasQueued = true;
              } else {
                  m_target->Swap(&part);
                  m_ready = true;
              }
              return true;
          };
          return columnar ? PacketWriter::Columnar(std::move(sink)) : PacketWriter(std::move(sink));
      }()) {}

bool PacketSource::next(wire::DataPacketPart& part) {
    m_ready = false;
    // A waiting part goes out before any new row is read, which keeps the parts in order.
    if (m_hasQueued) {
        part.Swap(&m_queued);
        m_hasQueued = false;
        return true;
    }
    // The sink swaps through this pointer, so it is set before anything below reaches the writer.
    m_target = &part;
    if (!m_started) {
        m_started = true;
        start();
    }
    while (!m_ready) {
        if (!m_hasRow) {
            if (m_ended)
                break;
            m_ended = true;
            // Finishing may still hand over a last part, so the result depends on m_ready and not
            // on having reached the end.
            m_out.finish();
            break;
        }
        addRow();
    }
    m_target = nullptr;
    return m_ready;
}

void PacketSource::start() {
    Statement& statement = *m_result.statement;
    // Stepped before the columns are described, because a column without a declared type takes it
    // from the first row.
    m_hasRow = statement.step();
    for (int i = 0; i < statement.columnCount(); ++i) {
        // m_served maps served positions to statement columns: if the second of three is hidden,
        // it holds 0 and 2.
        if (!IsHiddenColumn(statement.columnInfo(i).name))
            m_served.push_back(i);
    }
    std::vector<wire::FieldDef> fields;
    for (const int i : m_served) {
        const ColumnInfo info = statement.columnInfo(i);
        DeclaredType type = ParseDeclaredType(info.declaredType);
        if (type.kind == FieldKind::Unknown)
            type = m_hasRow ? inferredType(statement.column(i)) : DeclaredType{FieldKind::Memo, 0};
        wire::FieldDef field;
        field.set_name(info.name);
        field.set_type(WireFieldType(type.kind));
        field.set_size(type.size);
        field.set_required(info.notNull);
        fields.push_back(std::move(field));
        m_types.push_back(type);
    }
    m_out.fields(fields);
    const size_t columns = m_served.size();
    m_values.resize(columns);
    m_cells.resize(columns);
    // Marks every cell as changed so that the first row converts them all.
    m_changed.assign(columns, 1);
}

void PacketSource::addRow() {
    Statement& statement = *m_result.statement;
    ++m_number;
    const size_t columns = m_served.size();
    size_t bytes = 0;
    for (size_t i = 0; i < columns; ++i) {
        SqlValue& value = m_values[i];
        // The OR keeps the mark set by start(), so a first value equal to the initial one is still
        // converted.
        m_changed[i] = static_cast<char>(m_changed[i] | statement.columnInto(m_served[i], value));
        bytes += approximateSize(value);
        // Checked while reading, before beginRow, so the writer never gets part of a row that is
        // too large.
        if (bytes > kMaxRowBytes)
            throw ServerError(ErrorCode::ResourceExhausted,
                              "La fila " + std::to_string(m_number) +
                                  " del resultado ocupa más de " + SizeText(kMaxRowBytes) +
                                  ", el máximo que admite el servidor");
    }
    m_out.beginRow(bytes);
    for (size_t i = 0; i < columns; ++i) {
        const bool changed = m_changed[i] != 0;
        if (changed) {
            SetWireValue(m_values[i], m_types[i], m_cells[i]);
            m_changed[i] = 0;
        }
        // An unchanged cell still holds its wire value from an earlier row and is sent again
        // without converting.
        m_out.value(m_cells[i], !changed);
    }
    m_out.endRow();
    m_hasRow = statement.step();
}

} // namespace qv::server
