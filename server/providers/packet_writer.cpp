#include "base/server_error.h"
#include "providers/provider.h"

namespace qv::server {

PacketWriter::PacketWriter(Sink sink, size_t maxRows, size_t maxBytes)
    : m_sink(std::move(sink)), m_maxRows(maxRows), m_maxBytes(maxBytes) {}

void PacketWriter::send(const wire::DataPacketPart& part) {
    if (!m_sink(part))
        throw ServerError(ErrorCode::Cancelled, "El cliente dejó de recibir los datos");
}

void PacketWriter::fields(const std::vector<wire::FieldDef>& definitions) {
    wire::DataPacketPart part;
    for (const auto& definition : definitions)
        *part.mutable_fields()->add_fields() = definition;
    send(part);
}

void PacketWriter::row(wire::Row&& row, size_t approximateBytes) {
    if (m_pendingBytes + approximateBytes > m_maxBytes)
        flush();
    *m_pending.mutable_rows()->add_rows() = std::move(row);
    m_pendingBytes += approximateBytes;
    if (static_cast<size_t>(m_pending.rows().rows_size()) >= m_maxRows ||
        m_pendingBytes >= m_maxBytes)
        flush();
}

void PacketWriter::flush() {
    if (!m_pending.has_rows() || m_pending.rows().rows_size() == 0)
        return;
    send(m_pending);
    m_pending.Clear();
    m_pendingBytes = 0;
}

void PacketWriter::finish() {
    flush();
}

} // namespace qv::server
