/*
 * Maps columns to field types from three sources: the type name in a SQLite table definition, a Qt
 * driver's field description, or a sample value. An expression column comes out of
 * DefOfDeclaredType as ftUnknown, and TypeOfValue can settle it once a value is there. MetaTypeOf
 * goes the other way, from field type to Qt type. No function here depends on an earlier call.
 */
#include "sqltypes.h"

#include <QRegularExpression>
#include <QSqlField>
#include <QVariant>
#include <algorithm>

namespace qv {
namespace {

// Reads the first number after an opening parenthesis: "VARCHAR(40)" gives 40 and "NUMERIC(10,2)"
// gives 10. No number, or one too large for an int, gives 0.
int declaredSize(const QString& declared) {
    static const QRegularExpression size(QStringLiteral("\\(\\s*(\\d+)"));
    const auto match = size.match(declared);
    return match.hasMatch() ? match.captured(1).toInt() : 0;
}

} // namespace

TFieldDef DefOfDeclaredType(const QString& name, const QString& declared) {
    const QString type = declared.trimmed().toUpper();
    TFieldDef def;
    def.Name = name;
    // The order of the tests below matters, because the broad `contains` checks would also match
    // names that the earlier prefix checks must claim.
    auto startsWith = [&](const char* prefix) { return type.startsWith(QLatin1String(prefix)); };
    if (type.isEmpty()) {
        def.DataType = ftUnknown;
    } else if (startsWith("SMALLINT") || startsWith("TINYINT")) {
        def.DataType = ftSmallint;
    } else if (startsWith("BIGINT")) {
        def.DataType = ftLargeint;
    } else if (type.contains(QLatin1String("INT"))) {
        // SMALLINT, TINYINT and BIGINT contain "INT" as well, so they have to be handled before
        // this branch.
        def.DataType = ftInteger;
    } else if (startsWith("TIMESTAMP") || startsWith("DATETIME")) {
        def.DataType = ftDateTime;
    } else if (type == QLatin1String("DATE")) {
        def.DataType = ftDate;
    } else if (type == QLatin1String("TIME")) {
        def.DataType = ftTime;
    } else if (startsWith("CHAR") || startsWith("NCHAR")) {
        // VARCHAR and NVARCHAR do not begin with these prefixes and fall through to the next
        // branch, which gives them variable width.
        def.DataType = ftFixedChar;
        def.Size = declaredSize(type);
    } else if (type.contains(QLatin1String("CHAR"))) {
        // "VARCHAR(40)" becomes an ftString of size 40, while a bare "VARCHAR" has size 0 and
        // becomes a memo.
        def.DataType = declaredSize(type) > 0 ? ftString : ftMemo;
        def.Size = declaredSize(type);
    } else if (type.contains(QLatin1String("TEXT")) || type.contains(QLatin1String("CLOB"))) {
        def.DataType = ftMemo;
    } else if (type.contains(QLatin1String("BLOB"))) {
        def.DataType = ftBlob;
    } else if (type.contains(QLatin1String("BOOL"))) {
        def.DataType = ftBoolean;
    } else {
        def.DataType = ftFloat; // REAL, DOUBLE, FLOAT, NUMERIC, DECIMAL
    }
    return def;
}

TFieldDef DefOfSqlField(const QSqlField& field) {
    TFieldDef def;
    def.Name = field.name();
    switch (field.metaType().id()) {
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::SChar:
    case QMetaType::UChar:
        def.DataType = ftSmallint;
        break;
    case QMetaType::Int:
    case QMetaType::UInt:
        def.DataType = ftInteger;
        break;
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        def.DataType = ftLargeint;
        break;
    case QMetaType::Double:
    case QMetaType::Float:
        def.DataType = ftFloat;
        break;
    case QMetaType::QDateTime:
        def.DataType = ftDateTime;
        break;
    case QMetaType::QDate:
        def.DataType = ftDate;
        break;
    case QMetaType::QTime:
        def.DataType = ftTime;
        break;
    case QMetaType::Bool:
        def.DataType = ftBoolean;
        break;
    case QMetaType::QByteArray:
        def.DataType = ftBlob;
        break;
    default:
        // Qt reports a negative length when the driver does not know it; the column is then a
        // memo, and its size is raised to 0.
        def.DataType = field.length() > 0 ? ftString : ftMemo;
        def.Size = std::max(0, field.length());
        break;
    }
    return def;
}

TFieldType TypeOfValue(const QVariant& value) {
    switch (value.metaType().id()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
        // Both widths give the 64-bit type, because a first value that is small says nothing about
        // the size of later rows.
        return ftLargeint;
    case QMetaType::Double:
        return ftFloat;
    case QMetaType::QByteArray:
        return ftBlob;
    default:
        return ftString;
    }
}

// QtValueOf relies on this to give a NULL parameter a type, as there is no value to take one from.
QMetaType MetaTypeOf(TFieldType type) {
    switch (type) {
    case ftSmallint:
    case ftInteger:
    case ftWord:
    case ftShortint:
    case ftByte:
    case ftAutoInc:
        return QMetaType(QMetaType::Int);
    case ftLargeint:
    case ftLongWord:
        return QMetaType(QMetaType::LongLong);
    case ftFloat:
    case ftSingle:
    case ftCurrency:
    case ftBCD:
    case ftFMTBcd:
        return QMetaType(QMetaType::Double);
    case ftDate:
    case ftTime:
    case ftDateTime:
    case ftTimeStamp:
        return QMetaType(QMetaType::QDateTime);
    case ftBoolean:
        return QMetaType(QMetaType::Bool);
    case ftBlob:
    case ftBytes:
    case ftVarBytes:
        return QMetaType(QMetaType::QByteArray);
    default:
        return QMetaType(QMetaType::QString);
    }
}

} // namespace qv
