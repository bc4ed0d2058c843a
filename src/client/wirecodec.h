#pragma once

#include "platform/variant.h"

#include <QByteArray>
#include <QHash>
#include <cstdint>
#include <functional>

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

/// @brief Where the chunks of a reply's blobs go instead of memory: each chunk in order,
/// named by its blob's id.
using BlobSink = std::function<void(uint32_t id, const char* data, size_t size)>;

/// @brief Collects the chunks of the blobs that follow a message, in order; with a sink,
/// passes them on and keeps only their count of bytes.
class BlobAssembler {
  public:
    explicit BlobAssembler(BlobSink sink = {}) : m_sink(std::move(sink)) {}

    /// @throws what the sink throws.
    void add(uint32_t id, const char* data, size_t size);
    QByteArray take(uint32_t id);
    /// @brief The bytes of a blob that went to the sink; only with a sink.
    bool streams() const { return static_cast<bool>(m_sink); }
    uint64_t streamedBytes(uint32_t id) const { return m_streamed.value(id); }

  private:
    BlobSink m_sink;
    QHash<uint32_t, QByteArray> m_blobs;
    QHash<uint32_t, uint64_t> m_streamed;
};

/// @brief A wire value as a variant; blob references are resolved through `blobs`
/// (may be null when the message has none). A blob that went to the assembler's sink reads
/// as an empty byte array, once all its bytes went there.
/// @throws Exception (Transport) for a blob that did not arrive whole.
Variant DecodeWireValue(const qvorpane::wire::Value& value, BlobAssembler* blobs = nullptr);

} // namespace qv
