/*
 * Converts values between the framework's Variant and Qt's QVariant. Column values enter through
 * ValueOfColumn, which parses date text itself and leaves the rest to VariantOfQt; parameters
 * leave through QtValueOf. Dates are taken apart and rebuilt from calendar parts in both
 * directions. SQLite is the special case, with dates as text and booleans as integers, so a change
 * to its written date form must still be readable by parseTimestamp.
 */
#include "sqlvalues.h"

#include "core/timestamptext.h"
#include "platform/datetime.h"
#include "platform/error.h"
#include "platform/text.h"
#include "sqltypes.h"

#include <QDate>
#include <QDateTime>
#include <QTime>
#include <algorithm>

namespace qv {
namespace {

// Copies the calendar parts without converting between time zones; QDateTime then treats them as
// local time.
QDateTime qtDateTime(TDateTime value) {
    uint16_t year, month, day, hour, minute, second, msec;
    DecodeDate(value, year, month, day);
    DecodeTime(value, hour, minute, second, msec);
    return QDateTime(QDate(year, month, day), QTime(hour, minute, second, msec));
}

TDateTime dateTimeOf(const QDate& date, const QTime& time) {
    return ComposeDateTime(EncodeDate(date.year(), date.month(), date.day()),
                           EncodeTime(time.hour(), time.minute(), time.second(), time.msec()));
}

// The year-first form lets SQLite sort and compare date-times as plain text in chronological
// order.
QString sqliteTimestamp(TDateTime value) {
    uint16_t year, month, day, hour, minute, second, msec;
    DecodeDate(value, year, month, day);
    DecodeTime(value, hour, minute, second, msec);
    return QString::fromStdString(FormatTimestamp({year, month, day, hour, minute, second, msec}));
}

// Leaves `result` untouched when the text is no valid timestamp, so callers must test the return
// value first.
bool parseTimestamp(const QString& text, TDateTime& result) {
    const auto civil = ParseTimestamp(TrimControl(text).toStdString());
    if (!civil)
        return false;
    result =
        ComposeDateTime(EncodeDate(civil->year, civil->month, civil->day),
                        EncodeTime(civil->hour, civil->minute, civil->second, civil->millisecond));
    return true;
}

bool isDateType(TFieldType type) {
    return type == ftDate || type == ftTime || type == ftDateTime || type == ftTimeStamp;
}

} // namespace

Variant VariantOfQt(const QVariant& value) {
    // This test comes first because a null QVariant still carries a type and would otherwise
    // convert to 0, false or empty text.
    if (value.isNull())
        return Variant::Null();
    switch (value.metaType().id()) {
    case QMetaType::Bool:
        return Variant::FromBool(value.toBool());
    case QMetaType::Short:
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::SChar:
        return Variant::FromInt64(value.toLongLong());
    case QMetaType::UShort:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
    case QMetaType::UChar:
        // Unsigned values keep their own path, since a 64-bit one above 9223372036854775807 does
        // not fit the signed type.
        return Variant::FromUInt64(value.toULongLong());
    case QMetaType::Float:
    case QMetaType::Double:
        return Variant::FromDouble(value.toDouble());
    case QMetaType::QDateTime: {
        const QDateTime dt = value.toDateTime();
        // date() and time() give the parts as the date-time shows them, so the hour is not shifted
        // to another zone.
        return Variant::FromDate(dateTimeOf(dt.date(), dt.time()));
    }
    case QMetaType::QDate:
        return Variant::FromDate(dateTimeOf(value.toDate(), QTime(0, 0)));
    case QMetaType::QTime: {
        const QTime t = value.toTime();
        // A time is encoded alone, with no date added to it.
        return Variant::FromDate(EncodeTime(t.hour(), t.minute(), t.second(), t.msec()));
    }
    case QMetaType::QByteArray:
        return Variant::FromBytes(value.toByteArray());
    default:
        return Variant::FromString(value.toString());
    }
}

Variant ValueOfColumn(const QVariant& value, const TFieldDef& def) {
    // Both the field type and the actual value type are checked: a driver that delivers real date
    // objects skips the parsing, and text in an ordinary column stays text.
    if (isDateType(def.DataType) && value.metaType().id() == QMetaType::QString) {
        TDateTime parsed = 0;
        if (!parseTimestamp(value.toString(), parsed))
            throw Exception(QStringLiteral("La columna %1 trae una fecha no válida: '%2'")
                                .arg(def.Name, value.toString()),
                            ErrorKind::Conversion);
        return Variant::FromDate(parsed);
    }
    return VariantOfQt(value);
}

QVariant QtValueOf(const TParam& param, DbKind kind) {
    const Variant& v = param.Value();
    // A null QVariant can still carry a type, which tells the driver what kind of NULL to bind.
    // SQLite does not type its parameters, so text serves for them all.
    if (v.isEmptyOrNull())
        return QVariant(kind == DbKind::Sqlite ? QMetaType(QMetaType::QString)
                                               : MetaTypeOf(param.DataType()));
    switch (v.type()) {
    case VarType::Int8:
    case VarType::UInt8:
    case VarType::Int16:
    case VarType::UInt16:
    case VarType::Int32:
        return QVariant(v.toInt());
    case VarType::UInt32:
    case VarType::Int64:
        // UInt32 is widened too, because its maximum, 4294967295, exceeds what an int holds.
        return QVariant(static_cast<qlonglong>(v.toInt64()));
    case VarType::UInt64:
        return QVariant(static_cast<qulonglong>(v.toUInt64()));
    case VarType::Single:
    case VarType::Double:
    case VarType::Currency:
        return QVariant(v.toDouble());
    case VarType::Date:
        // The SQLite test precedes the ftDate one, so there even a date-only parameter is written
        // with its time part.
        if (kind == DbKind::Sqlite)
            return QVariant(sqliteTimestamp(v.toDateTime()));
        // On the other databases only ftDate drops the time; an ftTime parameter still goes as a
        // full date-time.
        if (param.DataType() == ftDate)
            return QVariant(qtDateTime(v.toDateTime()).date());
        return QVariant(qtDateTime(v.toDateTime()));
    case VarType::Boolean:
        // SQLite has no boolean storage class, so the value is bound as the integer it would be
        // stored as.
        return kind == DbKind::Sqlite ? QVariant(v.toBool() ? 1 : 0) : QVariant(v.toBool());
    case VarType::ByteArray:
        return QVariant(v.bytes());
    case VarType::Array:
        throw Exception(
            QStringLiteral("El parámetro '%1' no puede llevar un arreglo").arg(param.Name()),
            ErrorKind::VariantConversion);
    default:
        return QVariant(v.toString());
    }
}

QSql::ParamType QtDirectionOf(TParamType type) {
    switch (type) {
    case ptOutput:
    case ptResult:
        return QSql::Out;
    case ptInputOutput:
        return QSql::InOut;
    default:
        return QSql::In;
    }
}

} // namespace qv
