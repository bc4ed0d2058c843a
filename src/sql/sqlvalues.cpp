#include "sqlvalues.h"

#include "platform/datetime.h"
#include "platform/error.h"
#include "sqltypes.h"

#include <QDate>
#include <QDateTime>
#include <QRegularExpression>
#include <QTime>
#include <algorithm>

namespace qv {
namespace {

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

QString sqliteTimestamp(TDateTime value) {
    uint16_t year, month, day, hour, minute, second, msec;
    DecodeDate(value, year, month, day);
    DecodeTime(value, hour, minute, second, msec);
    auto two = [](int n) { return QStringLiteral("%1").arg(n, 2, 10, QLatin1Char('0')); };
    QString result = QStringLiteral("%1-%2-%3 %4:%5:%6")
                         .arg(QStringLiteral("%1").arg(year, 4, 10, QLatin1Char('0')), two(month),
                              two(day), two(hour), two(minute), two(second));
    if (msec != 0)
        result += QStringLiteral(".%1").arg(msec, 3, 10, QLatin1Char('0'));
    return result;
}

bool parseTimestamp(const QString& text, TDateTime& result) {
    static const QRegularExpression form(
        QStringLiteral("^\\s*(\\d{4})-(\\d{2})-(\\d{2})(?:[ "
                       "T](\\d{2}):(\\d{2})(?::(\\d{2})(?:\\.(\\d{1,9}))?)?)?\\s*$"));
    const auto m = form.match(text);
    if (!m.hasMatch())
        return false;
    const int msec = m.captured(7).isEmpty()
                         ? 0
                         : qRound(QStringLiteral("0.%1").arg(m.captured(7)).toDouble() * 1000);
    TDateTime date = 0;
    TDateTime time = 0;
    if (!TryEncodeDate(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt(), date) ||
        !TryEncodeTime(m.captured(4).toInt(), m.captured(5).toInt(), m.captured(6).toInt(),
                       std::min(msec, 999), time))
        return false;
    result = ComposeDateTime(date, time);
    return true;
}

bool isDateType(TFieldType type) {
    return type == ftDate || type == ftTime || type == ftDateTime || type == ftTimeStamp;
}

} // namespace

Variant VariantOfQt(const QVariant& value) {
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
        return Variant::FromUInt64(value.toULongLong());
    case QMetaType::Float:
    case QMetaType::Double:
        return Variant::FromDouble(value.toDouble());
    case QMetaType::QDateTime: {
        const QDateTime dt = value.toDateTime();
        return Variant::FromDate(dateTimeOf(dt.date(), dt.time()));
    }
    case QMetaType::QDate:
        return Variant::FromDate(dateTimeOf(value.toDate(), QTime(0, 0)));
    case QMetaType::QTime: {
        const QTime t = value.toTime();
        return Variant::FromDate(EncodeTime(t.hour(), t.minute(), t.second(), t.msec()));
    }
    case QMetaType::QByteArray:
        return Variant::FromBytes(value.toByteArray());
    default:
        return Variant::FromString(value.toString());
    }
}

Variant ValueOfColumn(const QVariant& value, const TFieldDef& def) {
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
        return QVariant(static_cast<qlonglong>(v.toInt64()));
    case VarType::UInt64:
        return QVariant(static_cast<qulonglong>(v.toUInt64()));
    case VarType::Single:
    case VarType::Double:
    case VarType::Currency:
        return QVariant(v.toDouble());
    case VarType::Date:
        if (kind == DbKind::Sqlite)
            return QVariant(sqliteTimestamp(v.toDateTime()));
        if (param.DataType() == ftDate)
            return QVariant(qtDateTime(v.toDateTime()).date());
        return QVariant(qtDateTime(v.toDateTime()));
    case VarType::Boolean:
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
