#include "sdatabase.h"

#include "platform/datetime.h"
#include "platform/error.h"
#include "squery.h"

#include <QDate>
#include <QDateTime>
#include <QHash>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlField>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QSqlResult>
#include <QTime>
#include <atomic>
#include <memory>
#include <sqlite3.h>

namespace qv {
namespace {

enum class DbKind { SqlServer, Oracle, Sqlite, Postgres };

constexpr int kSqliteBusyTimeoutMs = 10000;
constexpr int kStatementCacheLimit = 64;

[[noreturn]] void throwDatabase(const QString& message) {
    throw Exception(message, ErrorKind::Database);
}

DbKind kindOf(const QString& driverId) {
    const QString id = driverId.trimmed().toUpper();
    if (id == QLatin1String("MSSQL"))
        return DbKind::SqlServer;
    if (id == QLatin1String("ORA"))
        return DbKind::Oracle;
    if (id == QLatin1String("SQLITE"))
        return DbKind::Sqlite;
    if (id == QLatin1String("PG"))
        return DbKind::Postgres;
    if (id.isEmpty())
        throwDatabase(QStringLiteral("No se ha indicado el tipo de base de datos (DriverID)"));
    throwDatabase(QStringLiteral("Tipo de base de datos no soportado: '%1'").arg(driverId));
}

QString qtDriverOf(DbKind kind) {
    switch (kind) {
    case DbKind::SqlServer:
        return QStringLiteral("QODBC");
    case DbKind::Oracle:
        return QStringLiteral("QOCI");
    case DbKind::Sqlite:
        return QStringLiteral("QSQLITE");
    case DbKind::Postgres:
        return QStringLiteral("QPSQL");
    }
    return {};
}

[[noreturn]] void throwDriverMissing(DbKind kind) {
    switch (kind) {
    case DbKind::Oracle:
        throwDatabase(QStringLiteral("No hay un controlador de Oracle instalado (Qt QOCI); no se "
                                     "puede conectar con una base de datos Oracle"));
    case DbKind::SqlServer:
        throwDatabase(QStringLiteral("No está instalado el controlador ODBC de Qt (QODBC) para "
                                     "conectar con SQL Server"));
    default:
        throwDatabase(
            QStringLiteral("No está instalado el controlador de Qt %1").arg(qtDriverOf(kind)));
    }
}

// unixODBC's words for a driver that is not registered or whose library is missing.
bool odbcDriverMissing(const QString& message) {
    return message.contains(QLatin1String("Can't open lib")) ||
           message.contains(QLatin1String("Data source name not found"));
}

QString nextConnectionName() {
    static std::atomic<int> counter{0};
    return QStringLiteral("qv-sdatabase-%1").arg(++counter);
}

// ---- Messages: the driver's text, never the password -------------------------------------

QString errorText(const QSqlError& error) {
    QString text = error.databaseText().trimmed();
    if (text.isEmpty())
        text = error.driverText().trimmed();
    return text.isEmpty() ? QStringLiteral("error desconocido de la base de datos") : text;
}

QString scrubbed(QString message, const QString& password) {
    if (!password.isEmpty())
        message.replace(password, QStringLiteral("***"));
    return message;
}

// ---- Settings ----------------------------------------------------------------------------

struct HostPort {
    QString host;
    int port = -1;
};

// "host", "host:port" or "host,port" (the SQL Server way); a socket folder stays whole.
HostPort splitServer(const QString& server, const QString& portSetting) {
    HostPort result{server.trimmed(), -1};
    if (!result.host.startsWith(QLatin1Char('/'))) {
        const qsizetype at = std::max(result.host.lastIndexOf(QLatin1Char(':')),
                                      result.host.lastIndexOf(QLatin1Char(',')));
        bool ok = false;
        const int port = at > 0 ? result.host.mid(at + 1).toInt(&ok) : 0;
        if (ok) {
            result.port = port;
            result.host.truncate(at);
        }
    }
    bool ok = false;
    const int port = portSetting.trimmed().toInt(&ok);
    if (ok)
        result.port = port;
    return result;
}

// A value of an ODBC connection string; braces keep separators inside it.
QString odbcValue(const QString& value) {
    static const QRegularExpression special(QStringLiteral("[;{}=\\s]"));
    if (!value.contains(special))
        return value;
    QString escaped = value;
    escaped.replace(QLatin1Char('}'), QStringLiteral("}}"));
    return QLatin1Char('{') + escaped + QLatin1Char('}');
}

QString sqlServerConnectionString(const SDatabaseParams& params) {
    const HostPort server =
        splitServer(params.Value(QStringLiteral("SERVER")), params.Value(QStringLiteral("PORT")));
    QString driver = params.Value(QStringLiteral("ODBC_DRIVER"));
    if (driver.isEmpty())
        driver = QStringLiteral("FreeTDS");
    QString text = QStringLiteral("DRIVER=") + odbcValue(driver) + QStringLiteral(";SERVER=") +
                   odbcValue(server.host);
    if (server.port > 0)
        text += QStringLiteral(";PORT=") + QString::number(server.port);
    text += QStringLiteral(";DATABASE=") + odbcValue(params.Value(QStringLiteral("DATABASE")));
    text += QStringLiteral(";UID=") + odbcValue(params.Value(QStringLiteral("USER_NAME")));
    text += QStringLiteral(";PWD=") + odbcValue(params.Value(QStringLiteral("PASSWORD")));
    text += QStringLiteral(";TDS_Version=7.4;ClientCharset=UTF-8");
    return text;
}

int busyTimeout(const SDatabaseParams& params) {
    bool ok = false;
    const int ms = params.Value(QStringLiteral("BUSY_TIMEOUT")).toInt(&ok);
    return ok && ms >= 0 ? ms : kSqliteBusyTimeoutMs;
}

void configure(QSqlDatabase& db, DbKind kind, const SDatabaseParams& params) {
    const QString database = params.Value(QStringLiteral("DATABASE"));
    switch (kind) {
    case DbKind::Sqlite:
        if (database.trimmed().isEmpty())
            throwDatabase(QStringLiteral("No se ha indicado el archivo de la base de datos "
                                         "(DATABASE)"));
        db.setDatabaseName(database);
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(busyTimeout(params)));
        return;
    case DbKind::SqlServer:
        db.setDatabaseName(sqlServerConnectionString(params));
        return;
    case DbKind::Postgres:
    case DbKind::Oracle: {
        const HostPort server = splitServer(params.Value(QStringLiteral("SERVER")),
                                            params.Value(QStringLiteral("PORT")));
        db.setHostName(server.host);
        if (server.port > 0)
            db.setPort(server.port);
        db.setDatabaseName(database);
        db.setUserName(params.Value(QStringLiteral("USER_NAME")));
        db.setPassword(params.Value(QStringLiteral("PASSWORD")));
        if (kind == DbKind::Postgres)
            db.setConnectOptions(QStringLiteral("connect_timeout=10"));
        return;
    }
    }
}

// ---- SQLite: CHR and the declared column types --------------------------------------------

void sqliteChr(sqlite3_context* context, int argc, sqlite3_value** argv) {
    if (argc != 1 || sqlite3_value_type(argv[0]) == SQLITE_NULL) {
        sqlite3_result_null(context);
        return;
    }
    const sqlite3_int64 code = sqlite3_value_int64(argv[0]);
    if (code < 0 || code > 0x10FFFF) {
        sqlite3_result_error(context, "CHR: código de carácter fuera de rango", -1);
        return;
    }
    const char32_t character = static_cast<char32_t>(code);
    const QByteArray utf8 = QString::fromUcs4(&character, 1).toUtf8();
    sqlite3_result_text(context, utf8.constData(), static_cast<int>(utf8.size()), SQLITE_TRANSIENT);
}

void registerSqliteFunctions(const QSqlDatabase& db) {
    const QVariant handle = db.driver()->handle();
    if (!handle.isValid() || qstrcmp(handle.typeName(), "sqlite3*") != 0)
        throwDatabase(QStringLiteral("No se puede preparar la conexión SQLite"));
    sqlite3* connection = *static_cast<sqlite3* const*>(handle.constData());
    const int rc = sqlite3_create_function(connection, "CHR", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC,
                                           nullptr, &sqliteChr, nullptr, nullptr);
    if (rc != SQLITE_OK)
        throwDatabase(QString::fromUtf8(sqlite3_errmsg(connection)));
}

sqlite3_stmt* sqliteStatement(const QSqlQuery& query) {
    const QVariant handle = query.result() ? query.result()->handle() : QVariant();
    if (!handle.isValid() || qstrcmp(handle.typeName(), "sqlite3_stmt*") != 0)
        return nullptr;
    return *static_cast<sqlite3_stmt* const*>(handle.constData());
}

int declaredSize(const QString& declared) {
    static const QRegularExpression size(QStringLiteral("\\(\\s*(\\d+)"));
    const auto match = size.match(declared);
    return match.hasMatch() ? match.captured(1).toInt() : 0;
}

// The type a SQLite column was declared with; ftUnknown for an expression.
TFieldDef defOfDeclaredType(const QString& name, const QString& declared) {
    const QString type = declared.trimmed().toUpper();
    TFieldDef def;
    def.Name = name;
    auto startsWith = [&](const char* prefix) { return type.startsWith(QLatin1String(prefix)); };
    if (type.isEmpty()) {
        def.DataType = ftUnknown;
    } else if (startsWith("SMALLINT") || startsWith("TINYINT")) {
        def.DataType = ftSmallint;
    } else if (startsWith("BIGINT")) {
        def.DataType = ftLargeint;
    } else if (type.contains(QLatin1String("INT"))) {
        def.DataType = ftInteger;
    } else if (startsWith("TIMESTAMP") || startsWith("DATETIME")) {
        def.DataType = ftDateTime;
    } else if (type == QLatin1String("DATE")) {
        def.DataType = ftDate;
    } else if (type == QLatin1String("TIME")) {
        def.DataType = ftTime;
    } else if (startsWith("CHAR") || startsWith("NCHAR")) {
        def.DataType = ftFixedChar;
        def.Size = declaredSize(type);
    } else if (type.contains(QLatin1String("CHAR"))) {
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

// The type of a column from the driver's description (PostgreSQL, ODBC, OCI).
TFieldDef defOfSqlField(const QSqlField& field) {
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
        def.DataType = field.length() > 0 ? ftString : ftMemo;
        def.Size = std::max(0, field.length());
        break;
    }
    return def;
}

// The type an expression column takes from the first value it holds.
TFieldType typeOfValue(const QVariant& value) {
    switch (value.metaType().id()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
        return ftLargeint;
    case QMetaType::Double:
        return ftFloat;
    case QMetaType::QByteArray:
        return ftBlob;
    default:
        return ftString;
    }
}

// ---- Values --------------------------------------------------------------------------------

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

Variant variantOfQt(const QVariant& value) {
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

bool isDateType(TFieldType type) {
    return type == ftDate || type == ftTime || type == ftDateTime || type == ftTimeStamp;
}

Variant valueOfColumn(const QVariant& value, const TFieldDef& def) {
    if (isDateType(def.DataType) && value.metaType().id() == QMetaType::QString) {
        TDateTime parsed = 0;
        if (!parseTimestamp(value.toString(), parsed))
            throw Exception(QStringLiteral("La columna %1 trae una fecha no válida: '%2'")
                                .arg(def.Name, value.toString()),
                            ErrorKind::Conversion);
        return Variant::FromDate(parsed);
    }
    return variantOfQt(value);
}

QMetaType metaTypeOf(TFieldType type) {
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

QVariant qtValueOf(const TParam& param, DbKind kind) {
    const Variant& v = param.Value();
    if (v.isEmptyOrNull())
        return QVariant(kind == DbKind::Sqlite ? QMetaType(QMetaType::QString)
                                               : metaTypeOf(param.DataType()));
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

QSql::ParamType qtDirectionOf(TParamType type) {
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

// ---- Placeholders --------------------------------------------------------------------------

/// A statement with its `:NAME` placeholders turned into "?", and the names in order.
struct PositionalSql {
    QString text;
    QStringList names;
};

PositionalSql toPositional(const QString& sql) {
    PositionalSql out;
    out.text.reserve(sql.size());
    qsizetype copied = 0;
    for (const SqlPlaceholder& p : FindSqlPlaceholders(sql)) {
        out.text += QStringView(sql).mid(copied, p.start - copied);
        out.text += QLatin1Char('?');
        out.names.append(p.name);
        copied = p.start + p.length;
    }
    out.text += QStringView(sql).mid(copied);
    return out;
}

// ---- Statements of cached changes ------------------------------------------------------------

struct UpdateStatement {
    QString sql;
    TParams params;
};

bool isWrittenField(const TField& field) {
    return field.HasProviderFlag(pfInUpdate) && field.AutoGenerateValue() != arAutoInc;
}

QString checkedColumn(const TField& field) {
    if (!IsPlainIdentifier(field.FieldName()))
        throw Exception(
            QStringLiteral("No se puede escribir en la columna '%1'").arg(field.FieldName()));
    return field.FieldName();
}

QString addParam(UpdateStatement& st, const TField& field, const Variant& value) {
    const QString name = QStringLiteral("P%1").arg(st.params.Count() + 1);
    TParam& p = st.params.CreateParam(field.DataType(), name, ptInput);
    p.SetValue(value);
    return QLatin1Char(':') + name;
}

void addWhere(UpdateStatement& st, const TFields& fields, const TRow& oldValues) {
    bool haveKey = false;
    for (int i = 0; i < fields.Count(); ++i)
        haveKey = haveKey || fields[i].HasProviderFlag(pfInKey);
    QStringList conditions;
    for (int i = 0; i < fields.Count(); ++i) {
        const TField& f = fields[i];
        const bool compared = haveKey ? f.HasProviderFlag(pfInKey)
                                      : f.HasProviderFlag(pfInWhere) && !IsBlobType(f.DataType());
        if (!compared)
            continue;
        const Variant& old = oldValues.at(static_cast<size_t>(f.Index()));
        conditions.append(old.isEmptyOrNull()
                              ? checkedColumn(f) + QStringLiteral(" IS NULL")
                              : checkedColumn(f) + QStringLiteral(" = ") + addParam(st, f, old));
    }
    if (conditions.isEmpty())
        throw Exception(QStringLiteral("No se puede localizar el registro: la consulta no tiene "
                                       "campos clave"));
    st.sql += QStringLiteral(" WHERE ") + conditions.join(QStringLiteral(" AND "));
}

UpdateStatement insertStatement(const QString& table, const TFields& fields, const TRow& row) {
    UpdateStatement st;
    QStringList columns;
    QStringList values;
    for (int i = 0; i < fields.Count(); ++i) {
        const TField& f = fields[i];
        if (!isWrittenField(f))
            continue;
        columns.append(checkedColumn(f));
        values.append(addParam(st, f, row.at(static_cast<size_t>(f.Index()))));
    }
    st.sql = QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                 .arg(table, columns.join(QStringLiteral(", ")), values.join(QStringLiteral(", ")));
    return st;
}

// Empty sql when nothing written changed.
UpdateStatement modifyStatement(const QString& table, const TFields& fields,
                                const TChangeLogEntry& change) {
    UpdateStatement st;
    QStringList assignments;
    for (int i = 0; i < fields.Count(); ++i) {
        const TField& f = fields[i];
        const size_t at = static_cast<size_t>(f.Index());
        if (!isWrittenField(f) || change.NewValues.at(at) == change.OldValues.at(at))
            continue;
        assignments.append(checkedColumn(f) + QStringLiteral(" = ") +
                           addParam(st, f, change.NewValues.at(at)));
    }
    if (assignments.isEmpty())
        return {};
    st.sql = QStringLiteral("UPDATE %1 SET %2").arg(table, assignments.join(QStringLiteral(", ")));
    addWhere(st, fields, change.OldValues);
    return st;
}

UpdateStatement deleteStatement(const QString& table, const TFields& fields, const TRow& old) {
    UpdateStatement st;
    st.sql = QStringLiteral("DELETE FROM ") + table;
    addWhere(st, fields, old);
    return st;
}

} // namespace

bool IsPlainIdentifier(const QString& name) {
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z_][A-Za-z0-9_]{0,127}$"));
    return plain.match(name).hasMatch();
}

// ---- The Qt SQL driver ---------------------------------------------------------------------

namespace {

class QtSqlDriver final : public SDatabaseDriver {
  public:
    ~QtSqlDriver() override { Disconnect(); }

    void Connect(const QString& driverId, const SDatabaseParams& params) override;
    void Disconnect() noexcept override;
    TDataPacket OpenQuery(const QString& sql, const TParams& params) override;
    int ExecSQL(const QString& sql, TParams& params) override;
    void StartTransaction() override;
    void Commit() override;
    void Rollback() override;

  private:
    QSqlDatabase database() const { return QSqlDatabase::database(m_connectionName, false); }
    [[noreturn]] void fail(const QSqlError& error) const;
    QSqlQuery& prepared(const QString& text);
    QSqlQuery& run(const PositionalSql& statement, const TParams& params);
    void runRaw(const QString& sql);
    TFieldDefs describe(const QSqlQuery& query) const;

    QString m_connectionName;
    DbKind m_kind = DbKind::Sqlite;
    QString m_password;
    QHash<QString, std::shared_ptr<QSqlQuery>> m_statements; ///< prepared, by positional text
    std::unique_ptr<QSqlQuery> m_unprepared; ///< the last statement without parameters
};

void QtSqlDriver::fail(const QSqlError& error) const {
    throwDatabase(scrubbed(errorText(error), m_password));
}

void QtSqlDriver::Connect(const QString& driverId, const SDatabaseParams& params) {
    Disconnect();
    const DbKind kind = kindOf(driverId);
    const QString driver = qtDriverOf(kind);
    if (!QSqlDatabase::isDriverAvailable(driver))
        throwDriverMissing(kind);
    const QString name = nextConnectionName();
    const QString password = params.Value(QStringLiteral("PASSWORD"));
    QString failure;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(driver, name);
        try {
            configure(db, kind, params);
            if (!db.open())
                failure = scrubbed(errorText(db.lastError()), password);
            else if (kind == DbKind::Sqlite)
                registerSqliteFunctions(db);
        } catch (const Exception& e) {
            failure = e.message();
        }
        if (!failure.isEmpty())
            db.close();
    }
    if (kind == DbKind::SqlServer && odbcDriverMissing(failure))
        failure += QStringLiteral(" (falta el controlador ODBC %1; en Debian, el paquete tdsodbc)")
                       .arg(params.Value(QStringLiteral("ODBC_DRIVER")).isEmpty()
                                ? QStringLiteral("FreeTDS")
                                : params.Value(QStringLiteral("ODBC_DRIVER")));
    if (!failure.isEmpty()) {
        QSqlDatabase::removeDatabase(name);
        throwDatabase(QStringLiteral("No se puede conectar con la base de datos: ") + failure);
    }
    m_connectionName = name;
    m_kind = kind;
    m_password = password;
}

void QtSqlDriver::Disconnect() noexcept {
    if (m_connectionName.isEmpty())
        return;
    m_statements.clear();
    m_unprepared.reset();
    database().close();
    QSqlDatabase::removeDatabase(m_connectionName);
    m_connectionName.clear();
    m_password.clear();
}

QSqlQuery& QtSqlDriver::prepared(const QString& text) {
    if (auto found = m_statements.find(text); found != m_statements.end())
        return **found;
    if (m_statements.size() >= kStatementCacheLimit)
        m_statements.clear();
    auto query = std::make_shared<QSqlQuery>(database());
    query->setForwardOnly(true);
    query->setNumericalPrecisionPolicy(QSql::LowPrecisionDouble);
    if (!query->prepare(text))
        fail(query->lastError());
    m_statements.insert(text, query);
    return *query;
}

QSqlQuery& QtSqlDriver::run(const PositionalSql& statement, const TParams& params) {
    if (statement.names.isEmpty()) {
        // Sent as it stands: PostgreSQL prepares only DML, and nothing is bound anyway.
        m_unprepared = std::make_unique<QSqlQuery>(database());
        m_unprepared->setForwardOnly(true);
        m_unprepared->setNumericalPrecisionPolicy(QSql::LowPrecisionDouble);
        if (!m_unprepared->exec(statement.text))
            fail(m_unprepared->lastError());
        return *m_unprepared;
    }
    QSqlQuery& query = prepared(statement.text);
    for (int i = 0; i < statement.names.size(); ++i) {
        const TParam& p = params.ParamByName(statement.names.at(i));
        query.bindValue(i, qtValueOf(p, m_kind), qtDirectionOf(p.ParamType()));
    }
    if (!query.exec()) {
        const QSqlError error = query.lastError();
        query.finish();
        fail(error);
    }
    return query;
}

void QtSqlDriver::runRaw(const QString& sql) {
    QSqlQuery query(database());
    if (!query.exec(sql))
        fail(query.lastError());
}

TFieldDefs QtSqlDriver::describe(const QSqlQuery& query) const {
    const QSqlRecord record = query.record();
    sqlite3_stmt* statement = m_kind == DbKind::Sqlite ? sqliteStatement(query) : nullptr;
    TFieldDefs defs;
    for (int i = 0; i < record.count(); ++i) {
        if (statement) {
            const char* declared = sqlite3_column_decltype(statement, i);
            defs.Add(defOfDeclaredType(record.fieldName(i),
                                       declared ? QString::fromUtf8(declared) : QString()));
        } else {
            defs.Add(defOfSqlField(record.field(i)));
        }
    }
    return defs;
}

TDataPacket QtSqlDriver::OpenQuery(const QString& sql, const TParams& params) {
    QSqlQuery& query = run(toPositional(sql), params);
    TDataPacket packet;
    packet.FieldDefs = describe(query);
    const size_t width = static_cast<size_t>(packet.FieldDefs.Count());
    std::vector<QVariant> firstValues(width);
    std::vector<std::vector<QVariant>> raw;
    while (query.next()) {
        std::vector<QVariant> row(width);
        for (size_t i = 0; i < width; ++i) {
            row[i] = query.value(static_cast<int>(i));
            if (firstValues[i].isNull())
                firstValues[i] = row[i];
        }
        raw.push_back(std::move(row));
    }
    const QSqlError error = query.lastError();
    query.finish();
    if (error.isValid())
        fail(error);
    for (size_t i = 0; i < width; ++i) {
        TFieldDef& def = packet.FieldDefs.Items(static_cast<int>(i));
        if (def.DataType == ftUnknown)
            def.DataType = typeOfValue(firstValues[i]);
    }
    packet.Rows.reserve(raw.size());
    for (const auto& values : raw) {
        TRow row;
        row.reserve(width);
        for (size_t i = 0; i < width; ++i)
            row.push_back(valueOfColumn(values[i], packet.FieldDefs[static_cast<int>(i)]));
        packet.Rows.push_back(std::move(row));
    }
    return packet;
}

int QtSqlDriver::ExecSQL(const QString& sql, TParams& params) {
    const PositionalSql statement = toPositional(sql);
    QSqlQuery& query = run(statement, params);
    const int affected = query.numRowsAffected();
    for (int i = 0; i < statement.names.size(); ++i) {
        TParam& p = params.ParamByName(statement.names.at(i));
        if (p.ParamType() != ptInput && p.ParamType() != ptUnknown)
            p.SetValue(variantOfQt(query.boundValue(i)));
    }
    query.finish();
    return affected;
}

void QtSqlDriver::StartTransaction() {
    if (m_kind == DbKind::Sqlite) {
        runRaw(QStringLiteral("BEGIN IMMEDIATE"));
        return;
    }
    QSqlDatabase db = database();
    if (!db.transaction())
        fail(db.lastError());
}

void QtSqlDriver::Commit() {
    if (m_kind == DbKind::Sqlite) {
        runRaw(QStringLiteral("COMMIT"));
        return;
    }
    QSqlDatabase db = database();
    if (!db.commit())
        fail(db.lastError());
}

void QtSqlDriver::Rollback() {
    if (m_kind == DbKind::Sqlite) {
        runRaw(QStringLiteral("ROLLBACK"));
        return;
    }
    QSqlDatabase db = database();
    if (!db.rollback())
        fail(db.lastError());
}

} // namespace

// ---- SDatabase -----------------------------------------------------------------------------

SDatabase::SDatabase() : m_driver(std::make_unique<QtSqlDriver>()) {}

SDatabase::SDatabase(const QString& name) : SDatabase() {
    m_name = name;
}

SDatabase::~SDatabase() {
    Close();
}

void SDatabase::SetDriverID(const QString& driverId) {
    if (m_connected)
        throw Exception(QStringLiteral("No se puede cambiar el tipo de una conexión abierta"),
                        ErrorKind::DataSet);
    m_driverId = driverId;
}

void SDatabase::SetDriver(std::unique_ptr<SDatabaseDriver> driver) {
    if (m_connected)
        throw Exception(
            QStringLiteral("No se puede cambiar el controlador de una conexión abierta"),
            ErrorKind::DataSet);
    m_driver = driver ? std::move(driver) : std::make_unique<QtSqlDriver>();
}

void SDatabase::Open() {
    if (m_connected)
        return;
    m_driver->Connect(m_driverId, m_params);
    m_connected = true;
    m_inTransaction = false;
    if (!m_afterConnect)
        return;
    try {
        m_afterConnect(*this);
    } catch (...) {
        Close();
        throw;
    }
}

void SDatabase::Close() {
    if (!m_connected)
        return;
    if (m_inTransaction) {
        try {
            m_driver->Rollback();
        } catch (...) { // closing discards the transaction anyway
        }
    }
    m_inTransaction = false;
    m_connected = false;
    m_driver->Disconnect();
}

void SDatabase::ensureConnected() {
    if (!m_connected)
        Open();
}

int SDatabase::ExecSQL(const QString& sql) {
    TParams none;
    return ExecSQL(sql, none);
}

int SDatabase::ExecSQL(const QString& sql, TParams& params) {
    ensureConnected();
    return m_driver->ExecSQL(sql, params);
}

TDataPacket SDatabase::OpenQuery(const QString& sql, const TParams& params) {
    ensureConnected();
    return m_driver->OpenQuery(sql, params);
}

void SDatabase::ApplyUpdate(const TCustomQuery& query, const TChangeLogEntry& change) {
    const QString table = UpdateTableOf(query);
    UpdateStatement st;
    switch (change.UpdateKind) {
    case ukInsert:
        st = insertStatement(table, query.Fields(), change.NewValues);
        break;
    case ukModify:
        st = modifyStatement(table, query.Fields(), change);
        break;
    case ukDelete:
        st = deleteStatement(table, query.Fields(), change.OldValues);
        break;
    }
    if (st.sql.isEmpty())
        return;
    const int affected = ExecSQL(st.sql, st.params);
    // -1: the database did not say (SQL Server with NOCOUNT on).
    if (change.UpdateKind != ukInsert && affected == 0)
        throwDatabase(QStringLiteral("No se encontró en %1 el registro que se iba a %2")
                          .arg(table, change.UpdateKind == ukDelete ? QStringLiteral("borrar")
                                                                    : QStringLiteral("modificar")));
}

void SDatabase::StartTransaction() {
    if (m_inTransaction)
        throw Exception(QStringLiteral("Ya hay una transacción activa en la conexión"),
                        ErrorKind::DataSet);
    ensureConnected();
    m_driver->StartTransaction();
    m_inTransaction = true;
}

void SDatabase::Commit() {
    if (!m_inTransaction)
        throw Exception(QStringLiteral("No hay una transacción activa en la conexión"),
                        ErrorKind::DataSet);
    m_driver->Commit();
    m_inTransaction = false;
}

void SDatabase::Rollback() {
    if (!m_inTransaction)
        return;
    m_inTransaction = false;
    m_driver->Rollback();
}

// ---- STransaction --------------------------------------------------------------------------

STransaction::STransaction(SDatabase& database) : m_database(database) {
    if (m_database.InTransaction())
        return;
    m_database.StartTransaction();
    m_owned = true;
}

STransaction::~STransaction() {
    if (!m_owned || m_done)
        return;
    try {
        m_database.Rollback();
    } catch (...) { // a destructor never throws; the connection reports it next time
    }
}

void STransaction::Commit() {
    if (m_done)
        throw Exception(QStringLiteral("La transacción ya terminó"), ErrorKind::DataSet);
    if (m_owned)
        m_database.Commit();
    m_done = true;
}

} // namespace qv
