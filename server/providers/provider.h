#pragma once

#include "context/value_codec.h"
#include "providers/column_batch.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv::server {

struct CallContext;
class Statement;

/// @brief The most bytes one row of a result may take; a larger one ends the call.
inline constexpr size_t kMaxRowBytes = size_t{16} << 20;

/// @brief Sends a data packet in parts: the field definitions once, then rows in chunks
/// of at most `maxRows` rows and `maxBytes` bytes (or one row larger than that), so no
/// message grows without bound. Rows go as RowChunk parts, or as ColumnBatch parts when the
/// client asked for them; either message is reused from chunk to chunk.
class PacketWriter {
  public:
    /// @brief Sends one part, and may take its content (swapping in another part, whose
    /// buffers the writer reuses); false when the caller has gone.
    using Sink = std::function<bool(wire::DataPacketPart&)>;

    /// @brief The size of a part, by name: two counts side by side would swap unnoticed.
    struct Limits {
        size_t maxRows = 2000;
        size_t maxBytes = size_t{1} << 20;
    };

    /// @brief A writer of Rows parts of at most `limits.maxRows` rows and `limits.maxBytes`.
    explicit PacketWriter(Sink sink, Limits limits);
    explicit PacketWriter(Sink sink) : PacketWriter(std::move(sink), Limits{}) {}
    /// @brief A writer of ColumnBatch parts of at most 65,536 rows and `maxBytes` bytes.
    static PacketWriter Columnar(Sink sink, size_t maxBytes = 1 << 20);

    /// @throws ServerError (Cancelled) when the caller has gone.
    void fields(const std::vector<wire::FieldDef>& definitions);
    /// @brief Starts a row of about that many bytes; its values follow in field order.
    void beginRow(size_t approximateBytes);
    /// @brief The row's next value; `sameAsAbove` when it equals that field's in the row before.
    void value(const wire::Value& value, bool sameAsAbove = false);
    void endRow();
    /// @brief Sends the rows still pending.
    void finish();

  private:
    void send(wire::DataPacketPart& part);
    void flush();
    size_t pendingRows() const;

    Sink m_sink;
    size_t m_maxRows;
    size_t m_maxBytes;
    bool m_columnar = false;
    size_t m_columns = 0;
    wire::DataPacketPart m_pending;
    wire::Row* m_row = nullptr;
    ColumnBatchBuilder m_batch;
    size_t m_pendingBytes = 0;
};

/// @brief The request parameter of that name (ignoring case and a leading ':'), or null.
const wire::Param* FindParam(const wire::OpenProviderRequest& request, std::string_view name);

/// @brief A parameter's value as a statement value; a real sent for a date-time parameter
/// counts as a date. @throws ServerError (InvalidArgument).
SqlValue SqlValueOfParam(const wire::Param& param);

/// @brief A required integer parameter. @throws ServerError (InvalidArgument) when it is
/// missing, null or no integer.
int64_t RequiredInteger(const wire::OpenProviderRequest& request, std::string_view name);

/// @brief An optional text parameter: empty when missing or null.
std::optional<std::string> OptionalText(const wire::OpenProviderRequest& request,
                                        std::string_view name);

/// @brief Binds every parameter of the statement from the request: named ones by name,
/// positional ones in order. @throws ServerError (InvalidArgument) for a missing one.
void BindRequestParams(Statement& statement, const wire::OpenProviderRequest& request);

struct OpenedResult;

/// @brief Checks a request and opens its statement; the result is read as the client takes it.
using ProviderFunction = OpenedResult (*)(CallContext&, const wire::OpenProviderRequest&);

/// @brief The provider of that name (ignoring case), or null.
ProviderFunction FindProvider(std::string_view name);

} // namespace qv::server
