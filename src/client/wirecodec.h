#pragma once

#include "platform/variant.h"

#include <QByteArray>
#include <QHash>
#include <cstdint>

namespace qvorpane::wire {
class Value;
}

namespace qv {

/// @brief Turns platform variants into wire values and back.
///
/// Byte arrays larger than `inlineLimit` leave the message as blob references; the
/// encoder collects their bytes so the caller can send them as chunks, and the decoder
/// takes them from the blobs received (see BlobAssembler).
class WireEncoder {
  public:
    explicit WireEncoder(int64_t inlineLimit = 1 << 20) : m_inlineLimit(inlineLimit) {}

    void encode(const Variant& value, qvorpane::wire::Value& out);

    /// @brief The byte arrays left out of the message, by blob id.
    const QHash<uint32_t, QByteArray>& blobs() const { return m_blobs; }

  private:
    int64_t m_inlineLimit;
    uint32_t m_nextId = 1;
    QHash<uint32_t, QByteArray> m_blobs;
};

/// @brief Collects the chunks of the blobs that follow a message, in order.
class BlobAssembler {
  public:
    /// @throws Exception (Transport) when a chunk does not continue a blob in order.
    void add(uint32_t id, const char* data, size_t size);
    QByteArray take(uint32_t id);

  private:
    QHash<uint32_t, QByteArray> m_blobs;
};

/// @brief A wire value as a variant; blob references are resolved through `blobs`
/// (may be null when the message has none).
/// @throws Exception (Transport) for a blob that did not arrive whole.
Variant DecodeWireValue(const qvorpane::wire::Value& value, BlobAssembler* blobs = nullptr);

} // namespace qv
