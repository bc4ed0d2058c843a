/*
 * Groups rows into data packet parts and hands them to a sink, by row count and by approximate
 * size. The field definitions go first, since they also set the column count of the columnar
 * batches. After that, a row is beginRow(), its values and endRow(), and finish() sends what is
 * left. One pending part is filled, sent and cleared over and over.
 */
#include "base/server_error.h"
#include "providers/provider.h"

namespace qv::server {

PacketWriter::PacketWriter(Sink sink, Limits limits)
    : m_sink(std::move(sink)), m_maxRows(limits.maxRows), m_maxBytes(limits.maxBytes) {}

PacketWriter PacketWriter::Columnar(Sink sink, size_t maxBytes) {
    PacketWriter writer(std::move(sink), {.maxRows = size_t{1} << 16, .maxBytes = maxBytes});
    writer.m_columnar = true;
    return writer;
}

void PacketWriter::send(wire::DataPacketPart& part) {
    if (!m_sink(part))
        throw ServerError(ErrorCode::Cancelled, "El cliente dejó de recibir los datos");
}

void PacketWriter::fields(const std::vector<wire::FieldDef>& definitions) {
    wire::DataPacketPart part;
    for (const auto& definition : definitions)
        *part.mutable_fields()->add_fields() = definition;
    send(part);
    m_columns = definitions.size();
    if (m_columnar)
        m_batch.clear(*m_pending.mutable_columns(), m_columns);
}

size_t PacketWriter::pendingRows() const {
    if (m_columnar)
        return m_pending.has_columns() ? m_pending.columns().row_count() : 0;
    return m_pending.has_rows() ? static_cast<size_t>(m_pending.rows().rows_size()) : 0;
}

// Flushes before the row that would pass the limit. With 1,048,576 bytes allowed and 1,000,000
// pending, a row of 100,000 goes into a new part. A row larger than the limit travels alone,
// because endRow() flushes it straight away.
void PacketWriter::beginRow(size_t approximateBytes) {
    if (m_pendingBytes + approximateBytes > m_maxBytes)
        flush();
    m_pendingBytes += approximateBytes;
    if (!m_columnar) {
        m_row = m_pending.mutable_rows()->add_rows();
        m_row->clear_values();
    }
}

void PacketWriter::value(const wire::Value& value, bool sameAsAbove) {
    if (m_columnar)
        m_batch.add(*m_pending.mutable_columns(), value, sameAsAbove);
    else
        *m_row->add_values() = value;
}

void PacketWriter::endRow() {
    if (m_columnar)
        m_batch.endRow(*m_pending.mutable_columns());
    // The pointer leads into m_pending, which the flush below clears or the sink may swap.
    m_row = nullptr;
    if (pendingRows() >= m_maxRows || m_pendingBytes >= m_maxBytes)
        flush();
}

void PacketWriter::flush() {
    if (pendingRows() == 0)
        return;
    send(m_pending);
    if (m_columnar) {
        m_batch.clear(*m_pending.mutable_columns(), m_columns);
    } else {
        // Clear keeps the rows and values allocated, for the next chunk to reuse.
        m_pending.mutable_rows()->Clear();
    }
    m_pendingBytes = 0;
}

void PacketWriter::finish() {
    flush();
}

} // namespace qv::server
