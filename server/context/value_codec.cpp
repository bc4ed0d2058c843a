/*
 * Converts between the wire's tagged values, the database's values and plain C++ types. Incoming
 * values go through the readers, which return nothing on a mismatch, or through SqlValueOf, which
 * throws instead, since a statement parameter must have a value. Outgoing columns go through
 * SetWireValue, which combines the stored value's actual type with the column's declared type.
 * Where the two disagree, it picks a wire kind that keeps the value instead of forcing the
 * declared one.
 */
#include "context/value_codec.h"

#include "base/server_error.h"
#include "base/text.h"
#include "core/timestamptext.h"
#include "core/utf8text.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace qv::server {
namespace {

// Accepts a text only if all of it is one number: " +42 " gives 42, while "12a", an empty text or
// a number beyond 64 bits gives nothing.
std::optional<int64_t> parseInteger(std::string_view text) {
    text = Trimmed(text);
    // std::from_chars takes a minus sign but not a plus, so the plus is dropped first.
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    int64_t result = 0;
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), result);
    if (text.empty() || ec != std::errc() || ptr != text.data() + text.size())
        return std::nullopt;
    return result;
}

std::optional<int64_t> wholeNumber(double value) {
    // The limit lies just under 2^53 (about 9.007e15), up to which a double holds each integer
    // exactly; it also keeps the cast within range. So 3.0 gives 3, and 3.5, NaN or 1e16 gives
    // nothing.
    if (!std::isfinite(value) || std::trunc(value) != value || std::fabs(value) > 9.0e15)
        return std::nullopt;
    return static_cast<int64_t>(value);
}

bool fitsInt32(int64_t value) {
    return value >= std::numeric_limits<int32_t>::min() &&
           value <= std::numeric_limits<int32_t>::max();
}

// Widens instead of truncating: 40000 in an Int16 column goes out as int32, and 3000000000 in an
// Int32 column as int64. An Int64 column uses int64 even for small numbers, so its kind does not
// vary from row to row.
void setInteger(int64_t integer, FieldKind kind, wire::Value& v) {
    if (kind == FieldKind::Int16 && integer >= -32768 && integer <= 32767)
        v.set_int16(static_cast<int32_t>(integer));
    else if (kind != FieldKind::Int64 && fitsInt32(integer))
        v.set_int32(static_cast<int32_t>(integer));
    else
        v.set_int64(integer);
}

// Writes into the value's own string, so a reused value keeps its buffer.
void setText(std::string_view text, const DeclaredType& type, wire::Value& v) {
    std::string& out = *v.mutable_text();
    // A wire string must be UTF-8: bytes that are not show as U+FFFD.
    if (IsValidUtf8(text))
        out.assign(text);
    else
        out = ValidUtf8(text);
    // CHAR(n) is n characters, not n bytes.
    if (type.kind == FieldKind::FixedChar) {
        // Counted after any repair of the bytes, on the text that is sent. "Ñu" in a CHAR(4) is
        // three bytes but two characters, so two blanks are added; a text longer than the column
        // is left uncut.
        const size_t characters = Utf8CharacterCount(out);
        if (characters < static_cast<size_t>(type.size))
            out.append(static_cast<size_t>(type.size) - characters, ' ');
    }
}

bool isIntegerKind(FieldKind kind) {
    return kind == FieldKind::Int16 || kind == FieldKind::Int32 || kind == FieldKind::Int64;
}

bool isDateKind(FieldKind kind) {
    return kind == FieldKind::Date || kind == FieldKind::DateTime || kind == FieldKind::Time;
}

} // namespace

// Looks at the kind alone: a text of length zero is a text and gives false.
bool IsNullOrEmpty(const wire::Value& value) {
    return value.kind_case() == wire::Value::KIND_NOT_SET ||
           value.kind_case() == wire::Value::kNull;
}

// Nothing is rounded or wrapped: a value with no exact int64 equivalent gives nothing, as do kinds
// not listed, such as booleans and dates.
std::optional<int64_t> IntegerOfValue(const wire::Value& value) {
    switch (value.kind_case()) {
    case wire::Value::kInt8:
        return value.int8();
    case wire::Value::kUint8:
        return value.uint8();
    case wire::Value::kInt16:
        return value.int16();
    case wire::Value::kUint16:
        return value.uint16();
    case wire::Value::kInt32:
        return value.int32();
    case wire::Value::kUint32:
        return value.uint32();
    case wire::Value::kInt64:
        return value.int64();
    case wire::Value::kUint64:
        // The upper half of the unsigned range would turn negative in the cast.
        if (value.uint64() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
            return std::nullopt;
        return static_cast<int64_t>(value.uint64());
    case wire::Value::kSingle:
        return wholeNumber(value.single());
    case wire::Value::kDouble:
        return wholeNumber(value.double_());
    case wire::Value::kCurrency:
        // The count is in 1/10000: 120000 is 12, while 125000 is 12.5 and leaves a remainder of
        // 5000, so it is refused.
        if (value.currency() % 10000 != 0)
            return std::nullopt;
        return value.currency() / 10000;
    case wire::Value::kText:
        return parseInteger(value.text());
    case wire::Value::kOleStr:
        return parseInteger(value.ole_str());
    default:
        return std::nullopt;
    }
}

std::optional<std::string> TextOfValue(const wire::Value& value) {
    if (value.kind_case() == wire::Value::kText)
        return value.text();
    if (value.kind_case() == wire::Value::kOleStr)
        return value.ole_str();
    return std::nullopt;
}

// Yields the number as sent, without checking its range; SqlValueOf is where a date outside the
// accepted years is refused.
std::optional<double> DateOfValue(const wire::Value& value) {
    if (value.kind_case() == wire::Value::kDate)
        return value.date();
    if (value.kind_case() == wire::Value::kDouble)
        return value.double_();
    return std::nullopt;
}

wire::Value TextValue(std::string text) {
    wire::Value v;
    // Only the branch taken is evaluated, so the text is moved from only when it is valid and
    // ValidUtf8 still finds it whole.
    v.set_ole_str(IsValidUtf8(text) ? std::move(text) : ValidUtf8(text));
    return v;
}

wire::Value Int32Value(int32_t value) {
    wire::Value v;
    v.set_int32(value);
    return v;
}

wire::Value Int64Value(int64_t value) {
    wire::Value v;
    v.set_int64(value);
    return v;
}

// Takes the count already scaled: 12.5 is passed as 125000.
wire::Value CurrencyValue(int64_t tenThousandths) {
    wire::Value v;
    v.set_currency(tenThousandths);
    return v;
}

wire::Value DateValue(double oleDate) {
    wire::Value v;
    v.set_date(oleDate);
    return v;
}

wire::Value ArrayValue(std::vector<wire::Value> elements) {
    wire::Value v;
    auto* array = v.mutable_array();
    // Each element is moved into its slot, which keeps the order and avoids copying nested arrays
    // or long texts.
    for (auto& element : elements)
        *array->add_elements() = std::move(element);
    return v;
}

wire::Value BytesValue(std::string bytes) {
    wire::Value v;
    v.set_byte_array(std::move(bytes));
    return v;
}

// Reduces the wire kinds to what a statement can bind: null, integer, real, text or bytes.
// Booleans become 1 or 0, and both string kinds become the same text.
SqlValue SqlValueOf(const wire::Value& value) {
    switch (value.kind_case()) {
    case wire::Value::KIND_NOT_SET:
    case wire::Value::kNull:
        return std::monostate{};
    case wire::Value::kBoolean:
        return int64_t{value.boolean() ? 1 : 0};
    case wire::Value::kSingle:
        return static_cast<double>(value.single());
    case wire::Value::kDouble:
        return value.double_();
    case wire::Value::kCurrency:
        // The scale is removed here, so 125000 is bound as 12.5.
        return static_cast<double>(value.currency()) / 10000.0;
    case wire::Value::kText:
        return value.text();
    case wire::Value::kOleStr:
        return value.ole_str();
    case wire::Value::kByteArray:
        return Blob{value.byte_array()};
    case wire::Value::kDate: {
        auto text = TimestampOfOleDate(value.date());
        if (!text)
            ThrowInvalid("Fecha fuera del rango admitido (años 1 a 9999)");
        return *text;
    }
    case wire::Value::kArray:
    case wire::Value::kBlob:
        ThrowInvalid("Un arreglo no puede ser el valor de un parámetro");
    // The integer kinds end up here; among them only a uint64 above the int64 maximum has no
    // result and is refused.
    default: {
        const auto integer = IntegerOfValue(value);
        if (!integer)
            ThrowInvalid("Número fuera del rango admitido");
        return *integer;
    }
    }
}

wire::Value WireValueOf(const SqlValue& value, const DeclaredType& type) {
    // Starts from a fresh message; loops over many rows can call SetWireValue on one value instead
    // and keep its text buffer.
    wire::Value v;
    SetWireValue(value, type, v);
    return v;
}

// The order of the tests matters. NULL and bytes are settled before the declared type is looked
// at, and dates and booleans before the plain numbers, which would otherwise send them as integers
// or reals. What no test claims ends as text.
void SetWireValue(const SqlValue& value, const DeclaredType& type, wire::Value& v) {
    if (IsNull(value)) {
        v.set_null(true);
        return;
    }
    if (const auto* blob = std::get_if<Blob>(&value)) {
        v.set_byte_array(blob->bytes);
        return;
    }
    if (isDateKind(type.kind)) {
        if (const auto* text = std::get_if<std::string>(&value)) {
            // A text that does not parse as a timestamp is not lost: it falls through to the text
            // branch and reaches the client as stored.
            if (const auto date = OleDateOfTimestamp(*text)) {
                v.set_date(*date);
                return;
            }
        }
        // A real in a date column is taken as the day count itself.
        if (const auto* real = std::get_if<double>(&value)) {
            v.set_date(*real);
            return;
        }
    }
    if (type.kind == FieldKind::Boolean) {
        v.set_boolean(IntegerOf(value) != 0);
        return;
    }
    if (const auto* integer = std::get_if<int64_t>(&value)) {
        if (type.kind == FieldKind::Float) {
            v.set_double_(static_cast<double>(*integer));
            return;
        }
        // An integer under another declared type, such as a String column, passes this test by and
        // is written as text at the end.
        if (isIntegerKind(type.kind) || type.kind == FieldKind::Unknown) {
            setInteger(*integer, type.kind, v);
            return;
        }
    }
    if (const auto* real = std::get_if<double>(&value)) {
        // In an integer column 7.0 is sent as the integer 7, but 7.5 stays a double so that its
        // fraction survives. Under any other type a real remains a double even when whole.
        if (!isIntegerKind(type.kind) || !wholeNumber(*real)) {
            v.set_double_(*real);
            return;
        }
        setInteger(*wholeNumber(*real), type.kind, v);
        return;
    }
    if (const auto* text = std::get_if<std::string>(&value)) {
        setText(*text, type, v);
        return;
    }
    // Reached by integers whose column is declared neither numeric, boolean nor unknown; going
    // through setText gives them CHAR(n) padding too.
    setText(TextOf(value), type, v);
}

wire::FieldType WireFieldType(FieldKind kind) {
    // There is no default case, so a compiler can warn when a new FieldKind is left out; the
    // return after the switch covers values outside the enumeration.
    switch (kind) {
    case FieldKind::String:
        return wire::FIELD_STRING;
    case FieldKind::FixedChar:
        return wire::FIELD_FIXED_CHAR;
    case FieldKind::Memo:
        return wire::FIELD_MEMO;
    case FieldKind::Int16:
        return wire::FIELD_INT16;
    case FieldKind::Int32:
        return wire::FIELD_INT32;
    case FieldKind::Int64:
        return wire::FIELD_INT64;
    case FieldKind::Float:
        return wire::FIELD_FLOAT;
    case FieldKind::Date:
        return wire::FIELD_DATE;
    case FieldKind::Time:
        return wire::FIELD_TIME;
    case FieldKind::DateTime:
        return wire::FIELD_DATETIME;
    case FieldKind::Boolean:
        return wire::FIELD_BOOLEAN;
    case FieldKind::Bytes:
        return wire::FIELD_BLOB;
    case FieldKind::Unknown:
        return wire::FIELD_UNKNOWN;
    }
    return wire::FIELD_UNKNOWN;
}

} // namespace qv::server
