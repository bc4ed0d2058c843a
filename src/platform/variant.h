#pragma once

#include "datetime.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <cstdint>
#include <variant>

namespace qv {

/// @brief The kinds a Variant can hold.
enum class VarType : uint8_t {
    Empty,    ///< never assigned
    Null,     ///< the database and wire null
    Int8,     ///< signed 8-bit (ShortInt)
    UInt8,    ///< unsigned 8-bit (Byte)
    Int16,    ///< signed 16-bit (SmallInt)
    UInt16,   ///< unsigned 16-bit (Word)
    Int32,    ///< signed 32-bit (Integer)
    UInt32,   ///< unsigned 32-bit (LongWord)
    Int64,    ///< signed 64-bit
    UInt64,   ///< unsigned 64-bit
    Single,   ///< single-precision floating point
    Double,   ///< double-precision floating point
    Currency, ///< fixed point with four decimals, held as a 64-bit count of 1/10000
    Date,     ///< TDateTime
    Boolean,
    OleStr,    ///< wide text as it travels to and from the application server
    String,    ///< text of the program itself
    Array,     ///< one-dimensional array of variants indexed from 0
    ByteArray, ///< one-dimensional array of unsigned bytes indexed from 0
};

/// @brief Spanish name of a kind, as used in conversion messages ("Texto", "Fecha", ...).
QString VarTypeName(VarType type);

/// @brief Result of comparing two variants.
enum class VarCompare { LessThan, Equal, GreaterThan, NotEqual };

/// @brief A value of one of the platform's kinds, with one set of conversions used by the
/// whole system.
///
/// Conversions follow the platform: Empty converts to 0, "" or false; Null converts to
/// nothing (an Exception of kind VariantConversion) except through VarToStr; a boolean
/// true is -1 as a number; text is read as a number or a date-time in the current format
/// settings; a floating value converted to an integer rounds half to even and fails with
/// VariantOverflow outside the target range. A failed conversion raises Exception with
/// kind VariantConversion and a message naming the value and both kinds.
///
/// Arrays have value semantics (copying a Variant copies its array, lazily).
class Variant {
  public:
    Variant() = default; ///< Empty

    static Variant Null();
    static Variant FromInt8(int8_t v);
    static Variant FromUInt8(uint8_t v);
    static Variant FromInt16(int16_t v);
    static Variant FromUInt16(uint16_t v);
    static Variant FromInt32(int32_t v);
    static Variant FromUInt32(uint32_t v);
    static Variant FromInt64(int64_t v);
    static Variant FromUInt64(uint64_t v);
    static Variant FromSingle(float v);
    static Variant FromDouble(double v);
    /// @brief Currency from a number, rounded to four decimals (halves to even).
    /// @throws Exception (VariantOverflow) for a number beyond the currency's range or NaN.
    static Variant FromCurrency(double v);
    static Variant FromCurrencyUnits(int64_t tenThousandths);
    static Variant FromDate(TDateTime v);
    static Variant FromBool(bool v);
    static Variant FromOleStr(const QString& v);
    static Variant FromString(const QString& v);
    static Variant FromArray(QList<Variant> elements);
    static Variant FromBytes(QByteArray bytes);

    // Convenience constructors for the common kinds.
    Variant(int32_t v) : Variant(FromInt32(v)) {}
    Variant(double v) : Variant(FromDouble(v)) {}
    Variant(bool v) : Variant(FromBool(v)) {}
    Variant(const QString& v) : Variant(FromString(v)) {}
    Variant(const char* v) : Variant(FromString(QString::fromUtf8(v))) {}

    VarType type() const { return m_type; }
    bool isEmpty() const { return m_type == VarType::Empty; }
    bool isNull() const { return m_type == VarType::Null; }
    bool isEmptyOrNull() const { return isEmpty() || isNull(); }
    bool isArray() const { return m_type == VarType::Array || m_type == VarType::ByteArray; }
    bool isText() const { return m_type == VarType::OleStr || m_type == VarType::String; }
    bool isNumeric() const; ///< integer, floating, currency or date kinds (not boolean)
    bool isInteger() const; ///< one of the eight integer kinds

    double toDouble() const;
    int32_t toInt() const;
    int64_t toInt64() const;
    uint64_t toUInt64() const;
    TDateTime toDateTime() const;
    bool toBool() const;
    /// @brief Text form: numbers in the general form (FloatToStr), dates as DateTimeToStr,
    /// booleans "True"/"False", Empty "". Null and arrays fail.
    QString toString() const;
    /// @brief Currency as a count of 1/10000; other kinds are converted through toDouble.
    int64_t toCurrencyUnits() const;

    /// @brief Elements of an Array (a ByteArray gives UInt8 elements).
    int arrayLength() const;
    int arrayHighBound() const { return arrayLength() - 1; } ///< -1 for no elements
    Variant at(int index) const; ///< @throws Exception (ListIndex) outside the bounds
    void setAt(int index, const Variant& value); ///< Array only
    const QList<Variant>& elements() const;      ///< Array only (throws otherwise)
    const QByteArray& bytes() const;             ///< ByteArray only (throws otherwise)

    /// @brief Equality as the platform compares variants (see VarCompareValue).
    bool operator==(const Variant& other) const;
    bool operator!=(const Variant& other) const { return !(*this == other); }

  private:
    using Storage = std::variant<std::monostate, int64_t, uint64_t, double, bool, QString,
                                 QList<Variant>, QByteArray>;
    Variant(VarType type, Storage value) : m_type(type), m_value(std::move(value)) {}
    [[noreturn]] void failConversion(VarType target) const;

    VarType m_type = VarType::Empty;
    Storage m_value;
};

/// @brief Compares as the platform does: two Nulls are equal, a Null is NotEqual to any
/// other value; numbers (dates, currency, booleans as -1/0 included) compare by value;
/// text with text compares exactly (case counts); text with a number is read as a number
/// (NotEqual when it is none); Empty compares as 0 with numbers and as "" with text;
/// arrays are NotEqual to everything but an equal array.
VarCompare VarCompareValue(const Variant& a, const Variant& b);

/// @brief Text of a variant, Null and Empty giving "".
QString VarToStr(const Variant& v);

/// @brief A one-dimensional array of the given elements (VarArrayOf).
Variant VarArrayOf(QList<Variant> elements);

} // namespace qv
