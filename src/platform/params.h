#pragma once

#include "field.h"
#include "variant.h"

#include <QString>
#include <QStringList>
#include <memory>
#include <utility>
#include <vector>

namespace qv {

/// @brief Direction of a parameter.
enum TParamType : uint8_t { ptUnknown, ptInput, ptOutput, ptInputOutput, ptResult };

/// @brief The data type that stands for a variant kind (Int16 gives ftSmallint, text gives
/// ftString, Date gives ftDateTime, ...); Empty, Null and arrays give ftUnknown.
TFieldType FieldTypeOfVariant(VarType type);

/// @brief One parameter of a statement or a provider: name, declared data type, direction
/// and a value that is Null until assigned.
///
/// SetValue stores the value as given; when the data type is still ftUnknown it takes the
/// type that stands for the value's kind (FieldTypeOfVariant). The typed setters store the
/// value in their kind and set the data type too (SetAsSmallInt: ftSmallint, SetAsDate:
/// ftDate, ...). The getters read Null as 0, 0.0, false or "".
class TParam {
  public:
    TParam() = default;
    TParam(QString name, TFieldType type, TParamType paramType)
        : m_name(std::move(name)), m_type(type), m_paramType(paramType) {}

    const QString& Name() const { return m_name; }
    void SetName(const QString& name) { m_name = name; }
    TFieldType DataType() const { return m_type; }
    void SetDataType(TFieldType type) { m_type = type; }
    TParamType ParamType() const { return m_paramType; }
    void SetParamType(TParamType type) { m_paramType = type; }

    const Variant& Value() const { return m_value; }
    void SetValue(const Variant& value);
    bool IsNull() const { return m_value.isEmptyOrNull(); }
    /// @brief Back to Null; the data type stays.
    void Clear() { m_value = Variant::Null(); }

    void SetAsString(const QString& value) { setTyped(ftString, Variant::FromString(value)); }
    void SetAsSmallInt(int16_t value) { setTyped(ftSmallint, Variant::FromInt16(value)); }
    void SetAsInteger(int32_t value) { setTyped(ftInteger, Variant::FromInt32(value)); }
    void SetAsLargeInt(int64_t value) { setTyped(ftLargeint, Variant::FromInt64(value)); }
    void SetAsFloat(double value) { setTyped(ftFloat, Variant::FromDouble(value)); }
    void SetAsCurrency(double value) { setTyped(ftCurrency, Variant::FromCurrency(value)); }
    void SetAsDate(TDateTime value) { setTyped(ftDate, Variant::FromDate(DateOf(value))); }
    void SetAsDateTime(TDateTime value) { setTyped(ftDateTime, Variant::FromDate(value)); }
    void SetAsBoolean(bool value) { setTyped(ftBoolean, Variant::FromBool(value)); }

    QString AsString() const { return VarToStr(m_value); }
    int32_t AsInteger() const { return IsNull() ? 0 : m_value.toInt(); }
    int64_t AsLargeInt() const { return IsNull() ? 0 : m_value.toInt64(); }
    double AsFloat() const { return IsNull() ? 0.0 : m_value.toDouble(); }
    TDateTime AsDateTime() const { return IsNull() ? 0.0 : m_value.toDateTime(); }
    bool AsBoolean() const { return IsNull() ? false : m_value.toBool(); }

  private:
    void setTyped(TFieldType type, const Variant& value) {
        m_type = type;
        m_value = value;
    }

    QString m_name;
    TFieldType m_type = ftUnknown;
    TParamType m_paramType = ptUnknown;
    Variant m_value = Variant::Null();
};

/// @brief An ordered list of parameters; names are matched ignoring case.
///
/// Parameters keep their address while they are in the list (CreateParam's reference stays
/// valid until Clear or the list is assigned or destroyed). Copying copies the parameters.
class TParams {
  public:
    TParams() = default;
    TParams(const TParams& other);
    TParams& operator=(const TParams& other);
    TParams(TParams&&) noexcept = default;
    TParams& operator=(TParams&&) noexcept = default;

    int Count() const { return static_cast<int>(m_items.size()); }
    /// @throws Exception (ListIndex) "Índice de lista fuera de límites (i)" outside
    /// 0..Count()-1.
    TParam& Items(int index) const;
    TParam& operator[](int index) const { return Items(index); }
    /// @throws Exception (General) "Parámetro 'X' no encontrado".
    TParam& ParamByName(const QString& name) const;
    TParam* FindParam(const QString& name) const;
    /// @brief Appends a parameter and returns it.
    TParam& CreateParam(TFieldType type, const QString& name, TParamType paramType);
    void Clear() { m_items.clear(); }

    /// @brief Gives every parameter of this list the value and data type of the parameter of
    /// the same name in `source`, when there is one.
    void AssignValues(const TParams& source);

    /// @brief Replaces the list by one input parameter of unknown type per distinct `:NAME`
    /// of `sql`, in order of first appearance; parameters of the same name that were here
    /// before keep their data type, direction and value.
    void ParseSQL(const QString& sql);

  private:
    std::vector<std::unique_ptr<TParam>> m_items;
};

/// @brief One `:NAME` placeholder of a statement: where it stands (from the colon) and its
/// name.
struct SqlPlaceholder {
    qsizetype start = 0;
    qsizetype length = 0; ///< the colon and the name
    QString name;
};

/// @brief Every `:NAME` placeholder of a statement, in order, repeats included.
///
/// A name is a letter, digit or underscore run right after the colon. Text in single or
/// double quotes and comments ("--" to the end of the line, "/*" to "*/") are skipped, "::"
/// is no placeholder (a cast), and a colon not followed by a name character is plain text.
std::vector<SqlPlaceholder> FindSqlPlaceholders(const QString& sql);

/// @brief The distinct `:NAME` placeholders of a statement, in order of first appearance
/// (names compared ignoring case, the first spelling kept), as FindSqlPlaceholders finds them.
QStringList ParseSqlParamNames(const QString& sql);

} // namespace qv
