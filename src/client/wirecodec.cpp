/*
 * Converts variants to protobuf values and back, keeping the exact variant type by giving each its
 * own field. Large byte arrays take a second path: the encoder leaves an id and a size in the
 * message and keeps the bytes in blobs(), while on the receiving side BlobAssembler gathers or
 * streams the chunks by id. DecodeWireValue joins the two again, so the chunks of a value must all
 * have been added before it is decoded.
 */
#include "wirecodec.h"

#include "platform/error.h"
#include "qvorpane.pb.h"

namespace qv {

using qvorpane::wire::Value;

void WireEncoder::encode(const Variant& v, Value& out) {
    // An Empty variant is sent as a value with no kind set, so anything left in a reused message
    // must go first. Null has its own field, and the two stay distinct after decoding.
    out.Clear();
    switch (v.type()) {
    case VarType::Empty:
        return;
    case VarType::Null:
        out.set_null(true);
        return;
    case VarType::Int8:
        out.set_int8(static_cast<int32_t>(v.toInt()));
        return;
    case VarType::UInt8:
        out.set_uint8(static_cast<uint32_t>(v.toInt()));
        return;
    case VarType::Int16:
        out.set_int16(v.toInt());
        return;
    case VarType::UInt16:
        out.set_uint16(static_cast<uint32_t>(v.toInt()));
        return;
    case VarType::Int32:
        out.set_int32(v.toInt());
        return;
    case VarType::UInt32:
        // Read through 64 bits because the upper half of the range, such as 4000000000, does not
        // fit a signed 32-bit int.
        out.set_uint32(static_cast<uint32_t>(v.toInt64()));
        return;
    case VarType::Int64:
        out.set_int64(v.toInt64());
        return;
    case VarType::UInt64:
        out.set_uint64(v.toUInt64());
        return;
    case VarType::Single:
        out.set_single(static_cast<float>(v.toDouble()));
        return;
    case VarType::Double:
        out.set_double_(v.toDouble());
        return;
    case VarType::Currency:
        out.set_currency(v.toCurrencyUnits());
        return;
    case VarType::Date:
        out.set_date(v.toDateTime());
        return;
    case VarType::Boolean:
        out.set_boolean(v.toBool());
        return;
    case VarType::OleStr:
        out.set_ole_str(v.toString().toStdString());
        return;
    case VarType::String:
        out.set_text(v.toString().toStdString());
        return;
    case VarType::Array: {
        // mutable_array selects the array kind even when there are no elements, so an empty array
        // does not decode as Empty. Nested values share this encoder's id counter and blob table.
        auto* array = out.mutable_array();
        for (const Variant& element : v.elements())
            encode(element, *array->add_elements());
        return;
    }
    case VarType::ByteArray: {
        const QByteArray& bytes = v.bytes();
        // The limit is inclusive: with the default, 1048576 bytes stay inline and 1048577 become a
        // blob.
        if (bytes.size() <= m_inlineLimit) {
            out.set_byte_array(bytes.constData(), static_cast<size_t>(bytes.size()));
            return;
        }
        // Ids start at 1 and grow for the encoder's whole life, so values encoded with the same
        // encoder never share one.
        const uint32_t id = m_nextId++;
        m_blobs.insert(id, bytes);
        out.mutable_blob()->set_id(id);
        out.mutable_blob()->set_size(static_cast<uint64_t>(bytes.size()));
        return;
    }
    }
}

void BlobAssembler::add(uint32_t id, const char* data, size_t size) {
    if (m_sink) {
        m_sink(id, data, size);
        // Counted after the sink returns, so a chunk whose sink call throws is not taken as
        // delivered.
        m_streamed[id] += size;
        return;
    }
    m_blobs[id].append(data, static_cast<qsizetype>(size));
}

QByteArray BlobAssembler::take(uint32_t id) {
    // Removes the entry as it hands it over, so a second take of the same id, like one of an
    // unknown id, gives an empty array.
    return m_blobs.take(id);
}

Variant DecodeWireValue(const Value& value, BlobAssembler* blobs) {
    switch (value.kind_case()) {
    case Value::KIND_NOT_SET:
        return Variant();
    case Value::kNull:
        return Variant::Null();
    case Value::kInt8:
        return Variant::FromInt8(static_cast<int8_t>(value.int8()));
    case Value::kUint8:
        return Variant::FromUInt8(static_cast<uint8_t>(value.uint8()));
    case Value::kInt16:
        return Variant::FromInt16(static_cast<int16_t>(value.int16()));
    case Value::kUint16:
        return Variant::FromUInt16(static_cast<uint16_t>(value.uint16()));
    case Value::kInt32:
        return Variant::FromInt32(value.int32());
    case Value::kUint32:
        return Variant::FromUInt32(value.uint32());
    case Value::kInt64:
        return Variant::FromInt64(value.int64());
    case Value::kUint64:
        return Variant::FromUInt64(value.uint64());
    case Value::kSingle:
        return Variant::FromSingle(value.single());
    case Value::kDouble:
        return Variant::FromDouble(value.double_());
    case Value::kCurrency:
        return Variant::FromCurrencyUnits(value.currency());
    case Value::kDate:
        return Variant::FromDate(value.date());
    case Value::kBoolean:
        return Variant::FromBool(value.boolean());
    case Value::kOleStr:
        return Variant::FromOleStr(QString::fromStdString(value.ole_str()));
    case Value::kText:
        return Variant::FromString(QString::fromStdString(value.text()));
    case Value::kArray: {
        QList<Variant> elements;
        elements.reserve(value.array().elements_size());
        // The same assembler goes down the recursion, so blobs inside nested arrays are found too.
        for (const Value& element : value.array().elements())
            elements.append(DecodeWireValue(element, blobs));
        return Variant::FromArray(std::move(elements));
    }
    case Value::kByteArray:
        return Variant::FromBytes(QByteArray(value.byte_array().data(),
                                             static_cast<qsizetype>(value.byte_array().size())));
    case Value::kBlob: {
        const bool streamed = blobs && blobs->streams();
        // Streamed bytes are no longer held here, so the array stays empty and only their count is
        // checked below.
        QByteArray bytes = blobs && !streamed ? blobs->take(value.blob().id()) : QByteArray();
        const uint64_t arrived = streamed ? blobs->streamedBytes(value.blob().id())
                                          : static_cast<uint64_t>(bytes.size());
        // If 3000000 bytes were announced and 2000000 arrived, this throws instead of returning a
        // truncated array. Without an assembler the count is 0, so any blob of nonzero size throws
        // as well.
        if (arrived != value.blob().size())
            throw Exception(QStringLiteral("Respuesta incompleta del servidor: se esperaban %1 "
                                           "bytes y llegaron %2")
                                .arg(value.blob().size())
                                .arg(arrived),
                            ErrorKind::Transport);
        return Variant::FromBytes(std::move(bytes));
    }
    }
    return Variant();
}

} // namespace qv
