/*
 * Appends a batch received in column form to a column store, checking its counts before it uses
 * them. AppendColumnBatch compares the batch with the store, then sends each column to
 * appendMixed, where every row carries a whole value, or to appendTyped, where one kind serves the
 * column and nulls are marked in a bitmap. Both add exactly one entry per row, which keeps the
 * store's columns equally long. Data that does not fit raises a transport Exception.
 */
#include "columnbatchreader.h"

#include "platform/error.h"
#include "qvorpane.pb.h"
#include "wirecodec.h"

#include <vector>

namespace qv {
namespace {

namespace wire = qvorpane::wire;

[[noreturn]] void invalid(const QString& reason) {
    throw Exception(QStringLiteral("Paquete de datos no válido: %1").arg(reason),
                    ErrorKind::Transport);
}

// Column kinds use the numbers of the Value oneof cases. Zero and kinds not listed become Empty,
// which appendTyped accepts only for a column without non-null rows.
VarType varTypeOf(int kind) {
    switch (kind) {
    case wire::Value::kInt8:
        return VarType::Int8;
    case wire::Value::kUint8:
        return VarType::UInt8;
    case wire::Value::kInt16:
        return VarType::Int16;
    case wire::Value::kUint16:
        return VarType::UInt16;
    case wire::Value::kInt32:
        return VarType::Int32;
    case wire::Value::kUint32:
        return VarType::UInt32;
    case wire::Value::kInt64:
        return VarType::Int64;
    case wire::Value::kUint64:
        return VarType::UInt64;
    case wire::Value::kCurrency:
        return VarType::Currency;
    case wire::Value::kBoolean:
        return VarType::Boolean;
    case wire::Value::kSingle:
        return VarType::Single;
    case wire::Value::kDouble:
        return VarType::Double;
    case wire::Value::kDate:
        return VarType::Date;
    case wire::Value::kOleStr:
        return VarType::OleStr;
    case wire::Value::kText:
        return VarType::String;
    case wire::Value::kByteArray:
        return VarType::ByteArray;
    default:
        return VarType::Empty;
    }
}

// The integer a column sends for a value, kept within what its kind holds, as a row's
// value would be.
int64_t narrowed(VarType kind, int64_t value) {
    // The cast keeps the low bits: 300 as UInt8 becomes 44, and 200 as Int8 becomes -56. Kinds of
    // 64 bits, Currency and Boolean pass unchanged.
    switch (kind) {
    case VarType::Int8:
        return static_cast<int8_t>(value);
    case VarType::UInt8:
        return static_cast<uint8_t>(value);
    case VarType::Int16:
        return static_cast<int16_t>(value);
    case VarType::UInt16:
        return static_cast<uint16_t>(value);
    case VarType::Int32:
        return static_cast<int32_t>(value);
    case VarType::UInt32:
        return static_cast<uint32_t>(value);
    default:
        return value;
    }
}

void appendMixed(const wire::Column& in, int rows, TValueColumn& out) {
    // Nulls take a place of their own here, unlike in a typed column, so the number of values must
    // be the number of rows.
    if (in.mixed_size() != rows)
        invalid(QStringLiteral("una columna mixta trae %1 valores para %2 filas")
                    .arg(in.mixed_size())
                    .arg(rows));
    for (const wire::Value& value : in.mixed()) {
        // There is no BlobAssembler in this path, so a reference to a blob could not be resolved.
        if (value.kind_case() == wire::Value::kBlob)
            invalid(QStringLiteral("una columna trae una referencia a un bloque"));
        out.Append(DecodeWireValue(value));
    }
}

// Goes over the rows twice: first to count the non-null ones and compare that with the values
// sent, then to append. The check comes first so that the indexes of the second pass stay within
// the arrays and a wrong count adds nothing to the column.
void appendTyped(const wire::Column& in, int rows, TValueColumn& out) {
    const VarType kind = varTypeOf(static_cast<int>(in.kind()));
    const std::string& nulls = in.nulls();
    int count = 0; // the values the rows need
    for (int row = 0; row < rows; ++row) {
        // Bit row % 8 of byte row / 8, lowest bit first, set for a null. Rows past the end of the
        // bitmap are not null: with the single byte 0x05 and 10 rows, rows 0 and 2 are null and 8
        // values are needed.
        const bool null =
            static_cast<size_t>(row / 8) < nulls.size() &&
            (static_cast<unsigned char>(nulls[static_cast<size_t>(row / 8)]) >> (row % 8) & 1) != 0;
        count += null ? 0 : 1;
    }
    int available = 0;
    switch (kind) {
    case VarType::Single:
    case VarType::Double:
    case VarType::Date:
        available = in.reals_size();
        break;
    case VarType::OleStr:
    case VarType::String:
        available = in.text_ids_size();
        break;
    case VarType::ByteArray:
        available = in.byte_values_size();
        break;
    case VarType::Empty:
        // A column of no known kind can only be all nulls; -1 never equals the count, so any
        // non-null row makes the check below fail.
        available = count == 0 ? 0 : -1;
        break;
    default:
        available = in.integers_size();
        break;
    }
    if (available != count)
        invalid(QStringLiteral("una columna de tipo %1 trae %2 valores para %3 filas no nulas")
                    .arg(in.kind())
                    .arg(available)
                    .arg(count));

    // Each distinct text of the batch is looked up in the column once.
    std::vector<int64_t> numbers(kind == VarType::OleStr || kind == VarType::String
                                     ? static_cast<size_t>(in.texts_size())
                                     : 0,
                                 -1);
    // Position in the packed values, which moves on only for non-null rows: with rows 0 and 2
    // null, row 1 takes value 0 and row 3 takes value 1.
    int next = 0;
    for (int row = 0; row < rows; ++row) {
        const bool null =
            static_cast<size_t>(row / 8) < nulls.size() &&
            (static_cast<unsigned char>(nulls[static_cast<size_t>(row / 8)]) >> (row % 8) & 1) != 0;
        if (null) {
            out.AppendNull();
            continue;
        }
        const int at = next++;
        switch (kind) {
        case VarType::Single:
        case VarType::Double:
        case VarType::Date:
            out.AppendReal(kind, in.reals(at));
            break;
        case VarType::OleStr:
        case VarType::String: {
            const uint32_t id = in.text_ids(at);
            // The id comes from the wire and indexes both texts and numbers, so it is checked
            // before either is used.
            if (id >= static_cast<uint32_t>(in.texts_size()))
                invalid(QStringLiteral("un texto %1 de %2").arg(id).arg(in.texts_size()));
            const std::string& text = in.texts(static_cast<int>(id));
            int64_t& number = numbers[id];
            // A negative entry means that the column's number for this text is not known yet. Ids
            // count within the batch, while the column has its own numbering, so an id cannot be
            // appended directly.
            if (number < 0) {
                const auto found = out.TextNumber(kind, text);
                // A text new to the column is appended whole and its entry stays -1; the next row
                // with the same id asks TextNumber again and keeps the answer.
                if (!found) {
                    out.AppendText(kind, text);
                    break;
                }
                number = *found;
            }
            out.AppendTextNumber(static_cast<uint32_t>(number));
            break;
        }
        case VarType::ByteArray: {
            const std::string& bytes = in.byte_values(at);
            // The explicit length keeps zero bytes inside the value, and QByteArray copies the
            // data, so it does not depend on the message.
            out.Append(
                Variant::FromBytes(QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size()))));
            break;
        }
        default:
            // Empty does not get here, since its non-null rows were refused above; what remains
            // are the kinds sent as integers.
            out.AppendInteger(kind, narrowed(kind, in.integers(at)));
            break;
        }
    }
}

} // namespace

void AppendColumnBatch(const wire::ColumnBatch& batch, TColumnStore& store) {
    if (batch.columns_size() != store.ColumnCount())
        invalid(QStringLiteral("%1 columnas para %2 campos")
                    .arg(batch.columns_size())
                    .arg(store.ColumnCount()));
    // Accepts up to 16,777,216 rows, which also keeps the conversion to int below in range. A
    // batch whose columns are all null needs hardly any data, so the row count has to be limited
    // by itself.
    if (batch.row_count() > static_cast<uint32_t>(1) << 24)
        invalid(QStringLiteral("%1 filas en un lote").arg(batch.row_count()));
    const int rows = static_cast<int>(batch.row_count());
    // Columns are filled one after another, so the store has equally long columns again only when
    // the loop has finished.
    for (int c = 0; c < batch.columns_size(); ++c) {
        const wire::Column& in = batch.columns(c);
        // Kind 0 with values is a mixed column. Kind 0 without any goes to appendTyped, which
        // takes it as all nulls or refuses it.
        if (in.kind() == 0 && in.mixed_size() > 0)
            appendMixed(in, rows, store.Column(c));
        else
            appendTyped(in, rows, store.Column(c));
    }
}

} // namespace qv
