#pragma once

#include "variant.h"

#include <QString>
#include <cstdint>
#include <memory>
#include <vector>

namespace qv {

class TDataSet;

/// @brief The data types of fields and parameters.
enum TFieldType : uint8_t {
    ftUnknown,
    ftString,        ///< text of at most Size characters
    ftFixedChar,     ///< text of a fixed width (CHAR columns)
    ftWideString,    ///< wide text of at most Size characters
    ftFixedWideChar, ///< wide text of a fixed width (NCHAR columns)
    ftMemo,          ///< text of any length
    ftWideMemo,      ///< wide text of any length
    ftSmallint,      ///< signed 16-bit
    ftInteger,       ///< signed 32-bit
    ftWord,          ///< unsigned 16-bit
    ftLargeint,      ///< signed 64-bit
    ftShortint,      ///< signed 8-bit
    ftByte,          ///< unsigned 8-bit
    ftLongWord,      ///< unsigned 32-bit
    ftAutoInc,       ///< signed 32-bit numbered by the dataset or the server
    ftFloat,         ///< double precision
    ftSingle,        ///< single precision
    ftCurrency,      ///< money, held as a currency variant
    ftBCD,           ///< fixed point: Precision digits, Size decimals; held as currency
    ftFMTBcd,        ///< fixed point of larger precision; held as a double
    ftDate,          ///< a date without time of day
    ftTime,          ///< a time of day on day 0
    ftDateTime,
    ftTimeStamp,
    ftBoolean,
    ftBlob,     ///< bytes of any length
    ftBytes,    ///< bytes of a fixed length
    ftVarBytes, ///< bytes of at most Size
};

/// @brief The name of a type as written in code ("ftInteger"), for messages and traces.
QString FieldTypeName(TFieldType type);

/// @brief Text kinds whose Size bounds the length: string, fixed char and their wide forms.
bool IsBoundedTextType(TFieldType type);
/// @brief Every text kind, memos included.
bool IsTextType(TFieldType type);
/// @brief Memo and byte kinds.
bool IsBlobType(TFieldType type);

/// @brief How a field takes part in the statements that apply its dataset's changes.
enum TProviderFlag : uint8_t {
    pfInUpdate = 1, ///< written by inserts and updates
    pfInWhere = 2,  ///< compared in the WHERE clause of updates and deletes
    pfInKey = 4,    ///< part of the key that finds the row
    pfHidden = 8,   ///< travels with the data but is not shown
};
/// @brief A set of TProviderFlag bits.
using TProviderFlags = uint8_t;
constexpr TProviderFlags kDefaultProviderFlags = pfInUpdate | pfInWhere;

/// @brief Who gives a field its value when a record is added.
enum TAutoRefreshFlag : uint8_t {
    arNone,    ///< the program
    arAutoInc, ///< an increasing number (the dataset numbers new rows from the seed)
    arDefault, ///< a default of the database
};

/// @brief The description of one column of data: what a field is built from.
struct TFieldDef {
    QString Name;
    TFieldType DataType = ftUnknown;
    int Size = 0;      ///< characters for text, bytes for fixed bytes, decimals for BCD
    int Precision = 0; ///< total digits for BCD
    bool Required = false;
    bool ReadOnly = false;
    bool AutoIncrement = false;
    TProviderFlags ProviderFlags = kDefaultProviderFlags;
};

/// @brief An ordered list of field definitions; names are matched ignoring case.
///
/// References returned by Add and Items stay valid until the next Add or Clear.
class TFieldDefs {
  public:
    /// @brief Appends a definition and returns it for further settings.
    TFieldDef& Add(const QString& name, TFieldType type, int size = 0, bool required = false);
    void Add(const TFieldDef& def) { m_items.push_back(def); }
    int Count() const { return static_cast<int>(m_items.size()); }
    /// @throws Exception (ListIndex) outside 0..Count()-1.
    const TFieldDef& Items(int index) const;
    TFieldDef& Items(int index);
    const TFieldDef& operator[](int index) const { return Items(index); }
    /// @brief Position of the definition of that name, or -1.
    int IndexOf(const QString& name) const;
    const TFieldDef* Find(const QString& name) const;
    void Clear() { m_items.clear(); }

    auto begin() const { return m_items.begin(); }
    auto end() const { return m_items.end(); }

  private:
    std::vector<TFieldDef> m_items;
};

/// @brief One record: a value per field, in field order.
using TRow = std::vector<Variant>;

/// @brief The value stored for `value` in a field of the given type and size.
///
/// Empty, Null, and empty text for any non-text type, give Null. Otherwise the value is
/// converted with the variant's conversions to the kind of the type (ftSmallint to Int16,
/// ftDate to a date with the time of day dropped, ftTime to a time on day 0, text types to
/// String cut at `size` when it is positive and the type is bounded, blobs to bytes with
/// text as UTF-8, ftUnknown unchanged).
/// @throws Exception (VariantConversion) for a value that does not convert;
/// Exception (VariantOverflow) for a number outside the type's range.
Variant CoerceToFieldType(const Variant& value, TFieldType type, int size);

/// @brief True when CoerceToFieldType returns every value of that kind unchanged for a field
/// of that type (a column of such values needs no conversion).
bool CoercionKeeps(VarType kind, TFieldType type);

/// @brief A field of a dataset: the description of a column and access to its value in the
/// current record.
///
/// Values come from the dataset's current record; with no current record (closed or empty
/// dataset) a field reads as Null. Writing requires the dataset to be in edit or insert
/// state and converts the value to the field's type (see CoerceToFieldType).
///
/// The getters read Null as 0, 0.0, false or "". AsString writes dates with the short date
/// pattern (ftDate), the long time pattern (ftTime) or DateTimeToStr, and blob bytes as
/// UTF-8 text.
class TField {
  public:
    TField(TDataSet& dataSet, QString name, TFieldType type, int size);

    TDataSet& DataSet() const { return *m_dataSet; }
    const QString& FieldName() const { return m_name; }
    TFieldType DataType() const { return m_type; }
    int Size() const { return m_size; }
    int Precision() const { return m_precision; }
    void SetPrecision(int digits) { m_precision = digits; }
    /// @brief Position in the dataset's Fields.
    int Index() const { return m_index; }

    /// @brief The caption for grids and reports; the field name until one is set.
    QString DisplayLabel() const { return m_displayLabel.isEmpty() ? m_name : m_displayLabel; }
    void SetDisplayLabel(const QString& label) { m_displayLabel = label; }

    bool Required() const { return m_required; }
    void SetRequired(bool required) { m_required = required; }
    bool ReadOnly() const { return m_readOnly; }
    void SetReadOnly(bool readOnly) { m_readOnly = readOnly; }
    bool Visible() const { return m_visible; }
    void SetVisible(bool visible) { m_visible = visible; }
    TAutoRefreshFlag AutoGenerateValue() const { return m_autoGenerate; }
    void SetAutoGenerateValue(TAutoRefreshFlag flag) { m_autoGenerate = flag; }
    /// @brief First number and increment given to new records of an arAutoInc field.
    int64_t AutoIncrementSeed() const { return m_autoIncSeed; }
    void SetAutoIncrementSeed(int64_t seed) { m_autoIncSeed = seed; }
    int64_t AutoIncrementStep() const { return m_autoIncStep; }
    void SetAutoIncrementStep(int64_t step) { m_autoIncStep = step; }
    TProviderFlags ProviderFlags() const { return m_providerFlags; }
    void SetProviderFlags(TProviderFlags flags) { m_providerFlags = flags; }
    bool HasProviderFlag(TProviderFlag flag) const { return (m_providerFlags & flag) != 0; }

    /// @brief The value in the current record; Null when there is none.
    Variant Value() const;
    /// @throws Exception (DataSet) when the dataset is not in edit or insert state or the
    /// field is read-only; conversion errors of CoerceToFieldType.
    void SetValue(const Variant& value);
    bool IsNull() const { return Value().isNull(); }
    void Clear() { SetValue(Variant::Null()); }

    QString AsString() const;
    int32_t AsInteger() const;
    int64_t AsLargeInt() const;
    double AsFloat() const;
    TDateTime AsDateTime() const;
    bool AsBoolean() const;
    void SetAsString(const QString& value) { SetValue(Variant::FromString(value)); }
    void SetAsInteger(int32_t value) { SetValue(Variant::FromInt32(value)); }
    void SetAsLargeInt(int64_t value) { SetValue(Variant::FromInt64(value)); }
    void SetAsFloat(double value) { SetValue(Variant::FromDouble(value)); }
    void SetAsDateTime(TDateTime value) { SetValue(Variant::FromDate(value)); }
    void SetAsBoolean(bool value) { SetValue(Variant::FromBool(value)); }

    /// @brief The field described as a definition (name, type, size and attributes).
    TFieldDef Definition() const;

    /// @brief The value converted for this field (see CoerceToFieldType).
    Variant Coerce(const Variant& value) const { return CoerceToFieldType(value, m_type, m_size); }

  private:
    friend class TDataSet;

    TDataSet* m_dataSet;
    QString m_name;
    TFieldType m_type;
    int m_size;
    int m_precision = 0;
    int m_index = -1;
    QString m_displayLabel;
    bool m_required = false;
    bool m_readOnly = false;
    bool m_visible = true;
    bool m_persistent = false; ///< created by the program, kept when the dataset closes
    TAutoRefreshFlag m_autoGenerate = arNone;
    int64_t m_autoIncSeed = 1;
    int64_t m_autoIncStep = 1;
    int64_t m_autoIncNext = 1;
    TProviderFlags m_providerFlags = kDefaultProviderFlags;
};

/// @brief The ordered fields of a dataset; names are matched ignoring case.
class TFields {
  public:
    int Count() const { return static_cast<int>(m_items.size()); }
    /// @throws Exception (ListIndex) "Índice de lista fuera de límites (i)" outside the bounds.
    TField& Fields(int index) const;
    TField& operator[](int index) const { return Fields(index); }
    TField* FindField(const QString& name) const;
    int IndexOf(const QString& name) const;

  private:
    friend class TDataSet;
    std::vector<std::unique_ptr<TField>> m_items;
};

/// @brief The list-index error of the platform: "Índice de lista fuera de límites (i)".
[[noreturn]] void ThrowListIndexError(int index);

/// @brief Names compared as the platform compares codes: upper-cased.
bool SameName(const QString& a, const QString& b);

} // namespace qv
