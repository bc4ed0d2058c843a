/*
 * Converts values to the storage kind of a field's type and gives typed access to a dataset's
 * columns. TField stores no value: reads fetch the current record's variant from the dataset by
 * field index, and writes hand the field and the value to the dataset. CoerceToFieldType is the
 * central conversion, resting on the range, text and byte helpers at the top. The two list classes
 * share one name comparison and one index error.
 */
#include "field.h"

#include "dataset.h"
#include "datepatterns.h"
#include "error.h"

#include <limits>
#include <utility>

namespace qv {
namespace {

// Indexed by the numeric value of TFieldType, so the names must follow the enum's order. The
// assertion below catches a wrong count, not two names swapped.
const char* const kTypeNames[] = {
    "ftUnknown",  "ftString",   "ftFixedChar", "ftWideString", "ftFixedWideChar", "ftMemo",
    "ftWideMemo", "ftSmallint", "ftInteger",   "ftWord",       "ftLargeint",      "ftShortint",
    "ftByte",     "ftLongWord", "ftAutoInc",   "ftFloat",      "ftSingle",        "ftCurrency",
    "ftBCD",      "ftFMTBcd",   "ftDate",      "ftTime",       "ftDateTime",      "ftTimeStamp",
    "ftBoolean",  "ftBlob",     "ftBytes",     "ftVarBytes",
};
static_assert(sizeof kTypeNames / sizeof kTypeNames[0] == ftVarBytes + 1);

// Converts to 64 bits first and tests the range there, so the callers' narrowing casts cannot
// change the number. For example, 40000 for an ftSmallint throws VariantOverflow instead of
// wrapping to a negative value.
int64_t integerInRange(const Variant& value, int64_t low, int64_t high) {
    const int64_t n = value.toInt64();
    if (n < low || n > high)
        throw Exception(QStringLiteral("%1 no es un valor válido: el rango permitido es de %2 a %3")
                            .arg(n)
                            .arg(low)
                            .arg(high),
                        ErrorKind::VariantOverflow);
    return n;
}

// Text becomes UTF-8, and an array gives one byte per element, each of which must lie in 0..255. A
// number, date or other kind throws rather than being written out as text.
QByteArray bytesOf(const Variant& value) {
    if (value.type() == VarType::ByteArray)
        return value.bytes();
    if (value.isText())
        return value.toString().toUtf8();
    if (value.type() == VarType::Array) {
        QByteArray bytes;
        for (const Variant& element : value.elements())
            bytes.append(static_cast<char>(integerInRange(element, 0, 255)));
        return bytes;
    }
    throw Exception(QStringLiteral("No se puede convertir un valor de tipo %1 a %2")
                        .arg(VarTypeName(value.type()), VarTypeName(VarType::ByteArray)),
                    ErrorKind::VariantConversion);
}

QString textOf(const Variant& value) {
    if (value.type() == VarType::ByteArray)
        return QString::fromUtf8(value.bytes());
    return value.toString();
}

// A String that fits is returned as it came, without building a new variant. The limit counts
// QString's UTF-16 units and applies only to bounded types with a positive size: "ABCDE" with size
// 3 becomes "ABC", while size 0 or a memo keeps it whole.
Variant boundedText(const Variant& value, TFieldType type, int size) {
    const bool alreadyText = value.type() == VarType::String;
    QString text = alreadyText ? QString() : textOf(value);
    const QString& current = alreadyText ? value.toString() : text;
    const bool tooLong = IsBoundedTextType(type) && size > 0 && current.size() > size;
    if (alreadyText && !tooLong)
        return value;
    return Variant::FromString(tooLong ? current.left(size) : current);
}

// The limit counts bytes after encoding, not characters: "añb" is four bytes in UTF-8, so size 3
// keeps "añ". ftBlob is not cut, whatever its size.
Variant boundedBytes(const Variant& value, TFieldType type, int size) {
    QByteArray bytes = bytesOf(value);
    const bool bounded = (type == ftBytes || type == ftVarBytes) && size > 0;
    if (bounded && bytes.size() > size)
        bytes.truncate(size);
    return Variant::FromBytes(std::move(bytes));
}

// Only text of length zero counts; a string of spaces is not blank and goes on to the conversion.
bool isBlankText(const Variant& value) {
    return value.isText() && value.toString().isEmpty();
}

} // namespace

QString FieldTypeName(TFieldType type) {
    // A number past the last enum value gives "?" instead of reading beyond the table.
    return type <= ftVarBytes ? QString::fromLatin1(kTypeNames[type]) : QStringLiteral("?");
}

bool IsBoundedTextType(TFieldType type) {
    return type == ftString || type == ftFixedChar || type == ftWideString ||
           type == ftFixedWideChar;
}

bool IsTextType(TFieldType type) {
    return IsBoundedTextType(type) || type == ftMemo || type == ftWideMemo;
}

// Memos belong both here and in IsTextType, so code that tests the two must choose which comes
// first.
bool IsBlobType(TFieldType type) {
    return type == ftMemo || type == ftWideMemo || type == ftBlob || type == ftBytes ||
           type == ftVarBytes;
}

// Must agree with the switch in CoerceToFieldType: a wrong true would let unconverted values
// through, while false only costs a conversion. ftDate and ftTime are left out because they alter
// even a Date value, and text types because a size may cut them.
bool CoercionKeeps(VarType kind, TFieldType type) {
    switch (type) {
    case ftSmallint:
        return kind == VarType::Int16;
    case ftInteger:
    case ftAutoInc:
        return kind == VarType::Int32;
    case ftWord:
        return kind == VarType::UInt16;
    case ftLargeint:
        return kind == VarType::Int64;
    case ftShortint:
        return kind == VarType::Int8;
    case ftByte:
        return kind == VarType::UInt8;
    case ftLongWord:
        return kind == VarType::UInt32;
    case ftFloat:
    case ftFMTBcd:
        return kind == VarType::Double;
    case ftSingle:
        return kind == VarType::Single;
    case ftCurrency:
    case ftBCD:
        return kind == VarType::Currency;
    case ftDateTime:
    case ftTimeStamp:
        return kind == VarType::Date;
    case ftBoolean:
        return kind == VarType::Boolean;
    default:
        return false;
    }
}

Variant CoerceToFieldType(const Variant& value, TFieldType type, int size) {
    if (value.isEmptyOrNull())
        return Variant::Null();
    if (type == ftUnknown)
        return value;
    // Text types are handled before the blank test, so an empty string stays an empty string in
    // them instead of becoming Null. Memos also leave here and never reach the byte cases.
    if (IsTextType(type))
        return boundedText(value, type, size);
    // A blank text clears any other kind of field, as typing nothing into it does.
    if (isBlankText(value))
        return Variant::Null();
    switch (type) {
    case ftSmallint:
        return Variant::FromInt16(static_cast<int16_t>(integerInRange(value, -32768, 32767)));
    case ftInteger:
    case ftAutoInc:
        if (value.type() == VarType::Int32)
            return value;
        return Variant::FromInt32(static_cast<int32_t>(integerInRange(
            value, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max())));
    case ftWord:
        return Variant::FromUInt16(static_cast<uint16_t>(integerInRange(value, 0, 65535)));
    case ftLargeint:
        return Variant::FromInt64(value.toInt64());
    case ftShortint:
        return Variant::FromInt8(static_cast<int8_t>(integerInRange(value, -128, 127)));
    case ftByte:
        return Variant::FromUInt8(static_cast<uint8_t>(integerInRange(value, 0, 255)));
    case ftLongWord:
        return Variant::FromUInt32(static_cast<uint32_t>(integerInRange(value, 0, 4294967295LL)));
    case ftFloat:
    case ftFMTBcd:
        if (value.type() == VarType::Double)
            return value;
        return Variant::FromDouble(value.toDouble());
    case ftSingle:
        return Variant::FromSingle(static_cast<float>(value.toDouble()));
    case ftCurrency:
    case ftBCD:
        return Variant::FromCurrencyUnits(value.toCurrencyUnits());
    // A date-time of 45000.75 is stored as 45000 in an ftDate field and as 0.75 in an ftTime
    // field.
    case ftDate:
        return Variant::FromDate(DateOf(value.toDateTime()));
    case ftTime:
        return Variant::FromDate(TimeOf(value.toDateTime()));
    case ftDateTime:
    case ftTimeStamp:
        if (value.type() == VarType::Date)
            return value;
        return Variant::FromDate(value.toDateTime());
    case ftBoolean:
        return Variant::FromBool(value.toBool());
    case ftBlob:
    case ftBytes:
    case ftVarBytes:
        return boundedBytes(value, type, size);
    default:
        return value;
    }
}

// --------------------------------------------------------------------------- TFieldDefs

TFieldDef& TFieldDefs::Add(const QString& name, TFieldType type, int size, bool required) {
    TFieldDef def;
    def.Name = name;
    def.DataType = type;
    def.Size = size;
    def.Required = required;
    // Derived from the type in this overload only; the one taking a TFieldDef copies the flag as
    // given.
    def.AutoIncrement = type == ftAutoInc;
    m_items.push_back(std::move(def));
    return m_items.back();
}

const TFieldDef& TFieldDefs::Items(int index) const {
    if (index < 0 || index >= Count())
        ThrowListIndexError(index);
    return m_items[static_cast<size_t>(index)];
}

TFieldDef& TFieldDefs::Items(int index) {
    if (index < 0 || index >= Count())
        ThrowListIndexError(index);
    return m_items[static_cast<size_t>(index)];
}

// Linear search in list order; with duplicate names the first one wins.
int TFieldDefs::IndexOf(const QString& name) const {
    for (int i = 0; i < Count(); ++i) {
        if (SameName(m_items[static_cast<size_t>(i)].Name, name))
            return i;
    }
    return -1;
}

const TFieldDef* TFieldDefs::Find(const QString& name) const {
    const int i = IndexOf(name);
    return i < 0 ? nullptr : &m_items[static_cast<size_t>(i)];
}

// --------------------------------------------------------------------------- TField

TField::TField(TDataSet& dataSet, QString name, TFieldType type, int size)
    : m_dataSet(&dataSet), m_name(std::move(name)), m_type(type), m_size(size) {
    // An ftAutoInc field starts out self-numbering, though SetAutoGenerateValue can change that
    // later without touching the type.
    if (type == ftAutoInc)
        m_autoGenerate = arAutoInc;
}

// AutoIncrement comes from the current auto-generate flag, not from the type, so a changed flag
// shows up here. The label, visibility, seed and step have no place in a definition and are lost.
TFieldDef TField::Definition() const {
    TFieldDef def;
    def.Name = m_name;
    def.DataType = m_type;
    def.Size = m_size;
    def.Precision = m_precision;
    def.Required = m_required;
    def.ReadOnly = m_readOnly;
    def.AutoIncrement = m_autoGenerate == arAutoInc;
    def.ProviderFlags = m_providerFlags;
    return def;
}

Variant TField::Value() const {
    return m_dataSet->fieldValue(m_index);
}

void TField::SetValue(const Variant& value) {
    m_dataSet->setFieldValue(*this, value);
}

// Date and time fields both hold a Date variant, which cannot tell which half matters, so the
// field type picks the format. Other types use the variant's own text, with bytes read as UTF-8.
QString TField::AsString() const {
    const Variant v = Value();
    if (v.isNull())
        return {};
    switch (m_type) {
    case ftDate:
        return DateToStr(v.toDateTime());
    case ftTime:
        return TimeToStr(v.toDateTime());
    default:
        return textOf(v);
    }
}

// The value is fetched once and kept, so the Null test and the conversion see the same variant.
// The getters below work alike.
int32_t TField::AsInteger() const {
    const Variant v = Value();
    return v.isNull() ? 0 : v.toInt();
}

int64_t TField::AsLargeInt() const {
    const Variant v = Value();
    return v.isNull() ? 0 : v.toInt64();
}

double TField::AsFloat() const {
    const Variant v = Value();
    return v.isNull() ? 0.0 : v.toDouble();
}

TDateTime TField::AsDateTime() const {
    const Variant v = Value();
    return v.isNull() ? 0.0 : v.toDateTime();
}

bool TField::AsBoolean() const {
    const Variant v = Value();
    return v.isNull() ? false : v.toBool();
}

// --------------------------------------------------------------------------- TFields

TField& TFields::Fields(int index) const {
    if (index < 0 || index >= Count())
        ThrowListIndexError(index);
    return *m_items[static_cast<size_t>(index)];
}

int TFields::IndexOf(const QString& name) const {
    for (int i = 0; i < Count(); ++i) {
        if (SameName(m_items[static_cast<size_t>(i)]->FieldName(), name))
            return i;
    }
    return -1;
}

// An unknown name gives null, unlike Fields, which throws on a bad index, so callers must test the
// result. The dataset's list keeps ownership of the field.
TField* TFields::FindField(const QString& name) const {
    const int i = IndexOf(name);
    return i < 0 ? nullptr : m_items[static_cast<size_t>(i)].get();
}

void ThrowListIndexError(int index) {
    throw Exception(QStringLiteral("Índice de lista fuera de límites (%1)").arg(index),
                    ErrorKind::ListIndex);
}

// The length test rejects most pairs before two upper-cased copies are built. It also decides some
// matches: "ß" upper-cases to "SS", yet the two differ in length and so are different names.
bool SameName(const QString& a, const QString& b) {
    return a.size() == b.size() && a.toUpper() == b.toUpper();
}

} // namespace qv
