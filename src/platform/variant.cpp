#include "variant.h"

#include "datepatterns.h"
#include "error.h"
#include "numberpatterns.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace qv {
namespace {

// Currency units per whole: 1.2345 is held as 12345.
constexpr double kCurrencyScale = 10000.0;

bool isSignedIntegerType(VarType t) {
    return t == VarType::Int8 || t == VarType::Int16 || t == VarType::Int32 || t == VarType::Int64;
}

bool isUnsignedIntegerType(VarType t) {
    return t == VarType::UInt8 || t == VarType::UInt16 || t == VarType::UInt32 ||
           t == VarType::UInt64;
}

// A single as the shortest decimal that reads back as it, so 1.1f stays "1.1".
double singleAsDouble(double stored) {
    // The stored double was widened from a float, so narrowing it gives back exactly that float.
    const auto f = static_cast<float>(stored);
    char buffer[64];
    // Without a format or precision, to_chars writes the fewest digits that still identify the
    // float. Reading "1.1" back as a double gives the double nearest 1.1 instead of the float's
    // longer tail, 1.10000002384...
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, f);
    double d = 0;
    std::from_chars(buffer, result.ptr, d);
    return d;
}

QString describe(const Variant& v) {
    // Nulls and arrays must be answered before toString is tried: it fails for them through
    // failConversion, which calls describe again, and the two would recurse without end.
    if (v.isNull())
        return QStringLiteral("Nulo");
    if (v.isArray())
        return VarTypeName(v.type());
    QString text;
    try {
        text = v.toString();
    } catch (const Exception&) {
        text = QStringLiteral("?");
    }
    return QStringLiteral("'%1' (%2)").arg(text, VarTypeName(v.type()));
}

// Raises its own ErrorKind, so that toInt can catch the failure and report it again with its own
// target kind.
[[noreturn]] void failOverflow(const Variant& v, VarType target) {
    throw Exception(
        QStringLiteral("Desbordamiento al convertir %1 a %2").arg(describe(v), VarTypeName(target)),
        ErrorKind::VariantOverflow);
}

} // namespace

QString VarTypeName(VarType type) {
    switch (type) {
    case VarType::Empty:
        return QStringLiteral("Vacío");
    case VarType::Null:
        return QStringLiteral("Nulo");
    case VarType::Int8:
        return QStringLiteral("Entero de 8 bits");
    case VarType::UInt8:
        return QStringLiteral("Byte");
    case VarType::Int16:
        return QStringLiteral("Entero de 16 bits");
    case VarType::UInt16:
        return QStringLiteral("Entero sin signo de 16 bits");
    case VarType::Int32:
        return QStringLiteral("Entero");
    case VarType::UInt32:
        return QStringLiteral("Entero sin signo de 32 bits");
    case VarType::Int64:
        return QStringLiteral("Entero de 64 bits");
    case VarType::UInt64:
        return QStringLiteral("Entero sin signo de 64 bits");
    case VarType::Single:
        return QStringLiteral("Simple");
    case VarType::Double:
        return QStringLiteral("Doble");
    case VarType::Currency:
        return QStringLiteral("Moneda");
    case VarType::Date:
        return QStringLiteral("Fecha");
    case VarType::Boolean:
        return QStringLiteral("Booleano");
    case VarType::OleStr:
        return QStringLiteral("Texto OLE");
    case VarType::String:
        return QStringLiteral("Texto");
    case VarType::Array:
        return QStringLiteral("Arreglo");
    case VarType::ByteArray:
        return QStringLiteral("Arreglo de bytes");
    }
    // Reached only by a value outside the enumeration.
    return QStringLiteral("Desconocido");
}

Variant Variant::Null() {
    // Null and Empty both hold monostate, and only the tag tells them apart.
    return Variant(VarType::Null, std::monostate{});
}
// Signed integers of every width are widened to int64_t and unsigned ones to uint64_t, without
// loss. The tag alone remembers the original width.
Variant Variant::FromInt8(int8_t v) {
    return Variant(VarType::Int8, int64_t{v});
}
Variant Variant::FromUInt8(uint8_t v) {
    return Variant(VarType::UInt8, uint64_t{v});
}
Variant Variant::FromInt16(int16_t v) {
    return Variant(VarType::Int16, int64_t{v});
}
Variant Variant::FromUInt16(uint16_t v) {
    return Variant(VarType::UInt16, uint64_t{v});
}
Variant Variant::FromInt32(int32_t v) {
    return Variant(VarType::Int32, int64_t{v});
}
Variant Variant::FromUInt32(uint32_t v) {
    return Variant(VarType::UInt32, uint64_t{v});
}
Variant Variant::FromInt64(int64_t v) {
    return Variant(VarType::Int64, v);
}
Variant Variant::FromUInt64(uint64_t v) {
    return Variant(VarType::UInt64, v);
}
Variant Variant::FromSingle(float v) {
    // Widening a float to double is exact. The Single tag is what later sends the value through
    // singleAsDouble.
    return Variant(VarType::Single, double{v});
}
Variant Variant::FromDouble(double v) {
    return Variant(VarType::Double, v);
}
Variant Variant::FromCurrency(double v) {
    // In the default rounding mode a half goes to the even unit: 0.03125 scales to 312.5 and
    // becomes 312 units, or 0.0312.
    const double scaled = std::nearbyint(v * kCurrencyScale);
    // Written as a negated range test so that NaN, for which every comparison is false, fails too.
    if (!(scaled >= -9223372036854775808.0 && scaled < 9223372036854775808.0))
        failOverflow(FromDouble(v), VarType::Currency);
    return FromCurrencyUnits(static_cast<int64_t>(scaled));
}
// Takes the count as it is, without scaling or rounding: 15000 units are 1.5.
Variant Variant::FromCurrencyUnits(int64_t units) {
    return Variant(VarType::Currency, units);
}
Variant Variant::FromDate(TDateTime v) {
    return Variant(VarType::Date, v);
}
Variant Variant::FromBool(bool v) {
    return Variant(VarType::Boolean, v);
}
// OleStr and String share the QString alternative, and conversions and comparisons treat them
// alike.
Variant Variant::FromOleStr(const QString& v) {
    return Variant(VarType::OleStr, v);
}
Variant Variant::FromString(const QString& v) {
    return Variant(VarType::String, v);
}
Variant Variant::FromArray(QList<Variant> elements) {
    return Variant(VarType::Array, std::move(elements));
}
Variant Variant::FromBytes(QByteArray bytes) {
    return Variant(VarType::ByteArray, std::move(bytes));
}

bool Variant::isInteger() const {
    return isSignedIntegerType(m_type) || isUnsignedIntegerType(m_type);
}

bool Variant::isNumeric() const {
    return isInteger() || m_type == VarType::Single || m_type == VarType::Double ||
           m_type == VarType::Currency || m_type == VarType::Date;
}

void Variant::failConversion(VarType target) const {
    throw Exception(
        QStringLiteral("No se puede convertir %1 a %2").arg(describe(*this), VarTypeName(target)),
        ErrorKind::VariantConversion);
}

// The common route of the other conversions for texts and floating kinds. Null and arrays have no
// case and end in the failure at the bottom, as does text that is not a number.
double Variant::toDouble() const {
    switch (m_type) {
    case VarType::Empty:
        return 0;
    case VarType::Int8:
    case VarType::Int16:
    case VarType::Int32:
    case VarType::Int64:
        // A double holds integers exactly only up to 2^53: 9007199254740993 comes out as
        // 9007199254740992. That is why toInt64, toString and compareNumbers handle integers
        // without coming here.
        return static_cast<double>(std::get<int64_t>(m_value));
    case VarType::UInt8:
    case VarType::UInt16:
    case VarType::UInt32:
    case VarType::UInt64:
        return static_cast<double>(std::get<uint64_t>(m_value));
    case VarType::Single:
        return singleAsDouble(std::get<double>(m_value));
    case VarType::Double:
    case VarType::Date:
        return std::get<double>(m_value);
    case VarType::Currency:
        return static_cast<double>(std::get<int64_t>(m_value)) / kCurrencyScale;
    case VarType::Boolean:
        return std::get<bool>(m_value) ? -1.0 : 0.0;
    case VarType::OleStr:
    case VarType::String: {
        double d = 0;
        if (TryStrToFloat(std::get<QString>(m_value), d))
            return d;
        break;
    }
    default:
        break;
    }
    failConversion(VarType::Double);
}

// Integers, booleans and currency are converted without a double, so no digit is lost. Texts,
// floating kinds and dates are rounded at the end.
int64_t Variant::toInt64() const {
    switch (m_type) {
    case VarType::Empty:
        return 0;
    case VarType::Int8:
    case VarType::Int16:
    case VarType::Int32:
    case VarType::Int64:
        return std::get<int64_t>(m_value);
    case VarType::UInt8:
    case VarType::UInt16:
    case VarType::UInt32:
    case VarType::UInt64: {
        const uint64_t u = std::get<uint64_t>(m_value);
        if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
            failOverflow(*this, VarType::Int64);
        return static_cast<int64_t>(u);
    }
    case VarType::Boolean:
        return std::get<bool>(m_value) ? -1 : 0;
    case VarType::Currency: {
        // Rounds half to even in integers alone. 25000 units (2.5) give whole 2 and rest 5000, and
        // 2 is even, so the result is 2; 35000 (3.5) gives 4 and -35000 gives -4.
        const int64_t units = std::get<int64_t>(m_value);
        const int64_t whole = units / 10000;
        const int64_t rest = units % 10000;
        const int64_t absRest = rest < 0 ? -rest : rest;
        // The direction comes from `units`, not from `whole`, which is 0 for amounts under one:
        // -7500 units (-0.75) must go to -1.
        if (absRest > 5000 || (absRest == 5000 && whole % 2 != 0))
            return whole + (units < 0 ? -1 : 1);
        return whole;
    }
    default:
        break;
    }
    const double d = RoundHalfEven(toDouble()); // texts and floating kinds; fails as Double
    // 2^63 is exactly representable; anything at or beyond it does not fit.
    if (!(d >= -9223372036854775808.0 && d < 9223372036854775808.0))
        failOverflow(*this, VarType::Int64);
    return static_cast<int64_t>(d);
}

uint64_t Variant::toUInt64() const {
    if (isUnsignedIntegerType(m_type))
        return std::get<uint64_t>(m_value);
    // These kinds go through toInt64 to stay exact. A true boolean is -1 there and so overflows,
    // while false and Empty give 0.
    if (isSignedIntegerType(m_type) || m_type == VarType::Boolean || m_type == VarType::Empty) {
        const int64_t v = toInt64();
        if (v < 0)
            failOverflow(*this, VarType::UInt64);
        return static_cast<uint64_t>(v);
    }
    // Rounding comes before the range test, so -0.25 is accepted as 0 while -0.75 becomes -1 and
    // overflows. The upper limit is 2^64, the first value that does not fit.
    const double d = RoundHalfEven(toDouble());
    if (!(d >= 0 && d < 18446744073709551616.0))
        failOverflow(*this, VarType::UInt64);
    return static_cast<uint64_t>(d);
}

// Converts through toInt64 and then narrows. Failures are raised again so that the message names
// Int32, the kind the caller asked for, instead of Int64 or Double.
int32_t Variant::toInt() const {
    int64_t v = 0;
    try {
        v = toInt64();
    } catch (const Exception& e) {
        if (e.kind() == ErrorKind::VariantOverflow)
            failOverflow(*this, VarType::Int32);
        if (e.kind() == ErrorKind::VariantConversion)
            failConversion(VarType::Int32);
        // Exceptions of other kinds pass through unchanged.
        throw;
    }
    // Catches values that fit 64 bits but not 32, such as 3000000000.
    if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max())
        failOverflow(*this, VarType::Int32);
    return static_cast<int32_t>(v);
}

// Text is read as a date-time only and never falls back to a plain number, while numeric kinds are
// taken as the TDateTime value itself.
TDateTime Variant::toDateTime() const {
    switch (m_type) {
    case VarType::Empty:
        return 0;
    case VarType::OleStr:
    case VarType::String: {
        TDateTime d = 0;
        if (TryStrToDateTime(std::get<QString>(m_value), d))
            return d;
        failConversion(VarType::Date);
    }
    // Booleans are refused by name here; the default branch would turn true into the date -1.
    case VarType::Boolean:
    case VarType::Null:
    case VarType::Array:
    case VarType::ByteArray:
        failConversion(VarType::Date);
    default:
        return toDouble();
    }
}

// Numbers are tested against zero without rounding, so 0.4 is true.
bool Variant::toBool() const {
    switch (m_type) {
    case VarType::Empty:
        return false;
    case VarType::Boolean:
        return std::get<bool>(m_value);
    case VarType::OleStr:
    case VarType::String: {
        // The words are tried before the number, in either letter case and with surrounding blanks
        // removed. "TRUE" gives true, "0" gives false and "2" gives true; other text fails.
        const QString s = std::get<QString>(m_value).trimmed();
        if (s.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0)
            return true;
        if (s.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0)
            return false;
        double d = 0;
        if (TryStrToFloat(s, d))
            return d != 0;
        // failConversion does not return, so control cannot run on into the next case.
        failConversion(VarType::Boolean);
    }
    case VarType::Null:
    case VarType::Array:
    case VarType::ByteArray:
        failConversion(VarType::Boolean);
    default:
        return toDouble() != 0;
    }
}

QString Variant::toString() const {
    switch (m_type) {
    case VarType::Empty:
        return {};
    case VarType::Int8:
    case VarType::Int16:
    case VarType::Int32:
    case VarType::Int64:
        // Integers are written from their 64-bit form, which keeps all digits of values a double
        // would round.
        return QString::number(std::get<int64_t>(m_value));
    case VarType::UInt8:
    case VarType::UInt16:
    case VarType::UInt32:
    case VarType::UInt64:
        return QString::number(std::get<uint64_t>(m_value));
    case VarType::Single:
    case VarType::Double:
    case VarType::Currency:
        return FloatToStr(toDouble());
    case VarType::Date:
        return DateTimeToStr(std::get<double>(m_value));
    case VarType::Boolean:
        return std::get<bool>(m_value) ? QStringLiteral("True") : QStringLiteral("False");
    case VarType::OleStr:
    case VarType::String:
        return std::get<QString>(m_value);
    default:
        break;
    }
    failConversion(VarType::String);
}

int64_t Variant::toCurrencyUnits() const {
    // Returned directly, since a trip through double could change the last digits of large
    // amounts.
    if (m_type == VarType::Currency)
        return std::get<int64_t>(m_value);
    // Same rounding and range rule as FromCurrency; NaN fails here as well.
    const double scaled = std::nearbyint(toDouble() * kCurrencyScale);
    if (!(scaled >= -9223372036854775808.0 && scaled < 9223372036854775808.0))
        failOverflow(*this, VarType::Currency);
    return static_cast<int64_t>(scaled);
}

// Accepts both array kinds, whereas elements() and bytes() each accept one.
int Variant::arrayLength() const {
    if (m_type == VarType::Array)
        return static_cast<int>(std::get<QList<Variant>>(m_value).size());
    if (m_type == VarType::ByteArray)
        return static_cast<int>(std::get<QByteArray>(m_value).size());
    throw Exception(QStringLiteral("El valor %1 no es un arreglo").arg(describe(*this)),
                    ErrorKind::VariantConversion);
}

Variant Variant::at(int index) const {
    // arrayLength also serves as the kind check: it throws for anything that is not an array, so
    // one of the two reads below always matches the storage.
    const int length = arrayLength();
    if (index < 0 || index >= length)
        throw Exception(QStringLiteral("Índice de arreglo fuera de límites (%1)").arg(index),
                        ErrorKind::ListIndex);
    // The cast makes a byte come out as 0 to 255 where char is signed: 0xFF gives 255, not -1.
    if (m_type == VarType::ByteArray)
        return FromUInt8(static_cast<uint8_t>(std::get<QByteArray>(m_value).at(index)));
    return std::get<QList<Variant>>(m_value).at(index);
}

// Replaces an existing element only. An index equal to the size is an error and does not append,
// and a ByteArray is refused.
void Variant::setAt(int index, const Variant& value) {
    if (m_type != VarType::Array)
        throw Exception(
            QStringLiteral("El valor %1 no es un arreglo de variantes").arg(describe(*this)),
            ErrorKind::VariantConversion);
    auto& list = std::get<QList<Variant>>(m_value);
    if (index < 0 || index >= list.size())
        throw Exception(QStringLiteral("Índice de arreglo fuera de límites (%1)").arg(index),
                        ErrorKind::ListIndex);
    // Writing through the non-const list detaches it when its data is shared, so copies of this
    // Variant keep their old element.
    list[index] = value;
}

// The reference leads into this Variant's own storage, so it must not outlive the Variant or an
// assignment to it.
const QList<Variant>& Variant::elements() const {
    if (m_type != VarType::Array)
        throw Exception(
            QStringLiteral("El valor %1 no es un arreglo de variantes").arg(describe(*this)),
            ErrorKind::VariantConversion);
    return std::get<QList<Variant>>(m_value);
}

// Like elements(), it hands out a reference into the Variant's storage, with the same limits on
// its use.
const QByteArray& Variant::bytes() const {
    if (m_type != VarType::ByteArray)
        throw Exception(
            QStringLiteral("El valor %1 no es un arreglo de bytes").arg(describe(*this)),
            ErrorKind::VariantConversion);
    return std::get<QByteArray>(m_value);
}

// Equality looks at values, not kinds: Int32 5 equals Double 5.0. Two equal variants may therefore
// still give different results from type().
bool Variant::operator==(const Variant& other) const {
    return VarCompareValue(*this, other) == VarCompare::Equal;
}

namespace {

// Needs nothing but operator<, so the same code serves integers, doubles and QString.
template <typename T> VarCompare order(const T& a, const T& b) {
    if (a < b)
        return VarCompare::LessThan;
    if (b < a)
        return VarCompare::GreaterThan;
    return VarCompare::Equal;
}

bool isNumberLike(const Variant& v) {
    return v.isNumeric() || v.type() == VarType::Boolean || v.isEmpty();
}

// The caller must first rule out a UInt64 beyond the int64_t range, for which toInt64 throws.
int64_t asSigned(const Variant& v) {
    return v.toInt64();
}

// Gives only Equal or NotEqual, since arrays have no order. An Array and a ByteArray differ even
// when they hold the same numbers.
VarCompare compareArrays(const Variant& a, const Variant& b) {
    if (a.type() != b.type())
        return VarCompare::NotEqual;
    if (a.type() == VarType::ByteArray)
        return a.bytes() == b.bytes() ? VarCompare::Equal : VarCompare::NotEqual;
    const auto& x = a.elements();
    const auto& y = b.elements();
    if (x.size() != y.size())
        return VarCompare::NotEqual;
    for (qsizetype i = 0; i < x.size(); ++i) {
        // Elements follow the general rules, so nested arrays recurse, two Null elements match,
        // and an Int32 1 matches a Double 1.0.
        if (VarCompareValue(x.at(i), y.at(i)) != VarCompare::Equal)
            return VarCompare::NotEqual;
    }
    return VarCompare::Equal;
}

VarCompare compareNumbers(const Variant& a, const Variant& b) {
    if (a.isInteger() && b.isInteger()) {
        // Only UInt64 can reach 2^63, where asSigned would throw. When neither side does, the
        // integers are compared exactly, so 9007199254740993 is greater than 9007199254740992
        // although both give the same double.
        const bool bigA = a.type() == VarType::UInt64 && a.toDouble() >= 9223372036854775808.0;
        const bool bigB = b.type() == VarType::UInt64 && b.toDouble() >= 9223372036854775808.0;
        if (!bigA && !bigB)
            return order(asSigned(a), asSigned(b));
    }
    // Two currencies compare by their unit counts, which avoids rounding; currency against another
    // kind goes through double.
    if (a.type() == VarType::Currency && b.type() == VarType::Currency)
        return order(a.toCurrencyUnits(), b.toCurrencyUnits());
    return order(a.toDouble(), b.toDouble());
}

} // namespace

VarCompare VarCompareValue(const Variant& a, const Variant& b) {
    if (a.isNull() || b.isNull())
        return a.isNull() && b.isNull() ? VarCompare::Equal : VarCompare::NotEqual;
    if (a.isArray() || b.isArray())
        return a.isArray() && b.isArray() ? compareArrays(a, b) : VarCompare::NotEqual;
    if (a.isText() && b.isText())
        return order(a.toString(), b.toString());
    if (a.isText() || b.isText()) {
        const Variant& text = a.isText() ? a : b;
        const Variant& other = a.isText() ? b : a;
        // Must come before the attempt to read a number: Empty stands for "" here, so it equals an
        // empty text and is less than any other.
        if (other.isEmpty())
            return order(a.isEmpty() ? QString() : a.toString(),
                         b.isEmpty() ? QString() : b.toString());
        double number = 0;
        // The text is read as a number whatever the other kind is, dates and booleans included.
        // "-1" therefore equals a true boolean, while "true" gives NotEqual.
        if (!TryStrToFloat(text.toString(), number))
            return VarCompare::NotEqual;
        const Variant asNumber = Variant::FromDouble(number);
        // The operands keep their sides, otherwise the order would be reversed: "2" against 10 is
        // LessThan, and 10 against "2" is GreaterThan.
        return a.isText() ? compareNumbers(asNumber, b) : compareNumbers(a, asNumber);
    }
    if (isNumberLike(a) && isNumberLike(b))
        return compareNumbers(a, b);
    return VarCompare::NotEqual;
}

// Only Null needs a test, as toString already gives "" for Empty. Arrays still throw.
QString VarToStr(const Variant& v) {
    return v.isNull() ? QString() : v.toString();
}

Variant VarArrayOf(QList<Variant> elements) {
    return Variant::FromArray(std::move(elements));
}

} // namespace qv
