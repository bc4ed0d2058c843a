/*
 * Runs the statements of a database connection on Qt SQL. Connect registers a uniquely named Qt
 * connection and keeps its name, which every later call uses to look the connection up; an empty
 * name means disconnected. A statement's named placeholders become positional ones, then run()
 * executes it through the cache of prepared queries or, without parameters, as a one-off query.
 * OpenQuery copies the whole result into a packet before it returns, while ExecSQL reports the
 * affected rows and writes output values back. Both finish the query afterwards, so a cached one
 * is ready for its next use.
 */
#include "qtsqldriver.h"

#include "connectionsettings.h"
#include "driverkind.h"
#include "platform/error.h"
#include "sqlerror.h"
#include "sqlitefunctions.h"
#include "sqltypes.h"
#include "sqlvalues.h"

#include <QHash>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlField>
#include <QSqlQuery>
#include <QSqlRecord>
#include <atomic>
#include <memory>
#include <optional>

namespace qv {
namespace {

// The functions the log's SQL uses, and a write-ahead log with normal syncing: the log
// writes many small transactions, which the rollback journal with full syncing made slow.
// A committed line still survives a crash of the process.
void prepareSqlite(const QSqlDatabase& db) {
    RegisterSqliteFunctions(db);
    QSqlQuery pragmas(db);
    pragmas.exec(QStringLiteral("PRAGMA journal_mode=WAL"));
    pragmas.exec(QStringLiteral("PRAGMA synchronous=NORMAL"));
}

// When this many texts are cached, the next new one empties the whole cache before it is prepared.
constexpr int kStatementCacheLimit = 64;

// Qt replaces a connection when another is added under the same name, so every connect takes a
// fresh number; the atomic counter keeps them distinct across threads.
QString nextConnectionName() {
    static std::atomic<int> counter{0};
    return QStringLiteral("qv-sdatabase-%1").arg(++counter);
}

/// A statement with its `:NAME` placeholders turned into "?", and the names in order.
struct PositionalSql {
    QString text;
    QStringList names;
};

// Copies the text between placeholders and notes each name in order, repeats included: "a = :X OR
// b = :X" gives "a = ? OR b = ?" with the names X, X. In "SELECT :A+1" the placeholder starts at 7
// with length 2, so copying resumes at 9, with "+1".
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
    // The false keeps this lookup from opening a closed connection by itself.
    QSqlDatabase database() const { return QSqlDatabase::database(m_connectionName, false); }
    [[noreturn]] void fail(const QSqlError& error) const;
    QSqlQuery& prepared(const QString& text);
    QSqlQuery& run(const PositionalSql& statement, const TParams& params);
    void runRaw(const QString& sql);
    TFieldDefs describe(const QSqlQuery& query) const;

    QString m_connectionName;
    DbKind m_kind = DbKind::Sqlite;
    QString m_password;
    // Held by pointer, so a reference handed out by prepared() stays good when the hash grows. It
    // ends when the cache is emptied or the driver disconnects.
    QHash<QString, std::shared_ptr<QSqlQuery>> m_statements; ///< prepared, by positional text
    std::unique_ptr<QSqlQuery> m_unprepared; ///< the last statement without parameters
};

void QtSqlDriver::fail(const QSqlError& error) const {
    ThrowDatabaseError(WithoutPassword(SqlErrorText(error), m_password));
}

void QtSqlDriver::Connect(const QString& driverId, const SDatabaseParams& params) {
    // A connect that fails therefore leaves the driver disconnected, not on its former connection.
    Disconnect();
    const DbKind kind = DbKindOf(driverId);
    const QString driver = QtDriverOf(kind);
    if (!QSqlDatabase::isDriverAvailable(driver))
        ThrowDriverMissing(kind);
    const QString name = nextConnectionName();
    const QString password = params.Value(QStringLiteral("PASSWORD"));
    QString failure;
    {
        // This handle must be gone before removeDatabase is called, because Qt cannot properly
        // remove a connection still in use. Hence the inner block, with failures kept as text and
        // thrown only after it.
        QSqlDatabase db = QSqlDatabase::addDatabase(driver, name);
        try {
            ConfigureConnection(db, kind, params);
            if (!db.open())
                failure = WithoutPassword(SqlErrorText(db.lastError()), password);
            else if (kind == DbKind::Sqlite)
                prepareSqlite(db);
        } catch (const Exception& e) {
            failure = e.message();
        }
        if (!failure.isEmpty())
            db.close();
    }
    if (kind == DbKind::SqlServer && OdbcDriverMissing(failure))
        failure += QStringLiteral(" (falta el controlador ODBC %1; en Debian, el paquete tdsodbc)")
                       .arg(params.Value(QStringLiteral("ODBC_DRIVER")).isEmpty()
                                ? QStringLiteral("FreeTDS")
                                : params.Value(QStringLiteral("ODBC_DRIVER")));
    if (!failure.isEmpty()) {
        QSqlDatabase::removeDatabase(name);
        ThrowDatabaseError(QStringLiteral("No se puede conectar con la base de datos: ") + failure);
    }
    // Stored only on success, so a name is never kept for a connection that was removed. Until
    // then errors are masked with the local password.
    m_connectionName = name;
    m_kind = kind;
    m_password = password;
}

void QtSqlDriver::Disconnect() noexcept {
    if (m_connectionName.isEmpty())
        return;
    // The queries refer to the connection, so they are destroyed before it is closed and removed.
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
    // A text that fails to prepare is never cached, so its next use tries again.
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
    // A name that appears twice is bound twice, once for each "?", from the same parameter.
    for (int i = 0; i < statement.names.size(); ++i) {
        const TParam& p = params.ParamByName(statement.names.at(i));
        query.bindValue(i, QtValueOf(p, m_kind), QtDirectionOf(p.ParamType()));
    }
    if (!query.exec()) {
        // finish() resets the query's last error, so it is copied first. The query stays in the
        // cache and must not be left active.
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
    // SQLite types values, not columns, so the types come from the table declarations where they
    // can be had; otherwise Qt's field description decides.
    const std::optional<QStringList> declared =
        m_kind == DbKind::Sqlite ? SqliteDeclaredTypes(query, record.count()) : std::nullopt;
    TFieldDefs defs;
    for (int i = 0; i < record.count(); ++i) {
        if (declared) {
            defs.Add(DefOfDeclaredType(record.fieldName(i), declared->at(i)));
        } else {
            defs.Add(DefOfSqlField(record.field(i)));
        }
    }
    return defs;
}

TDataPacket QtSqlDriver::OpenQuery(const QString& sql, const TParams& params) {
    QSqlQuery& query = run(toPositional(sql), params);
    TDataPacket packet;
    packet.FieldDefs = describe(query);
    const auto width = static_cast<size_t>(packet.FieldDefs.Count());
    std::vector<QVariant> firstValues(width);
    std::vector<std::vector<QVariant>> raw;
    while (query.next()) {
        std::vector<QVariant> row(width);
        for (size_t i = 0; i < width; ++i) {
            row[i] = query.value(static_cast<int>(i));
            // Keeps the first value that is not null in each column: NULL, NULL, 7 leaves 7. It
            // settles the type of columns whose description gave none.
            if (firstValues[i].isNull())
                firstValues[i] = row[i];
        }
        raw.push_back(std::move(row));
    }
    // next() returns false both at the end and on a failure, so only the error tells a complete
    // result from a broken one. It is read before finish() clears it.
    const QSqlError error = query.lastError();
    query.finish();
    if (error.isValid())
        fail(error);
    // The types must be settled before the rows are built, since each value is converted by its
    // column's definition. A column with no values at all is typed from a null one.
    for (size_t i = 0; i < width; ++i) {
        TFieldDef& def = packet.FieldDefs.Items(static_cast<int>(i));
        if (def.DataType == ftUnknown)
            def.DataType = TypeOfValue(firstValues[i]);
    }
    packet.Rows.reserve(raw.size());
    for (const auto& values : raw) {
        TRow row;
        row.reserve(width);
        for (size_t i = 0; i < width; ++i)
            row.push_back(ValueOfColumn(values[i], packet.FieldDefs[static_cast<int>(i)]));
        packet.Rows.push_back(std::move(row));
    }
    return packet;
}

int QtSqlDriver::ExecSQL(const QString& sql, TParams& params) {
    const PositionalSql statement = toPositional(sql);
    QSqlQuery& query = run(statement, params);
    // Read while the query is still active; after finish() Qt would answer -1.
    const int affected = query.numRowsAffected();
    for (int i = 0; i < statement.names.size(); ++i) {
        TParam& p = params.ParamByName(statement.names.at(i));
        // Only parameters that can carry a result are overwritten; input ones and those of unknown
        // direction keep the caller's value.
        if (p.ParamType() != ptInput && p.ParamType() != ptUnknown)
            p.SetValue(VariantOfQt(query.boundValue(i)));
    }
    query.finish();
    return affected;
}

void QtSqlDriver::StartTransaction() {
    if (m_kind == DbKind::Sqlite) {
        // A plain BEGIN would put off the write lock until the first write, where it could fail
        // after reads had already been made.
        runRaw(QStringLiteral("BEGIN IMMEDIATE"));
        return;
    }
    QSqlDatabase db = database();
    if (!db.transaction())
        fail(db.lastError());
}

void QtSqlDriver::Commit() {
    if (m_kind == DbKind::Sqlite) {
        // Ends as text what was begun as text, without Qt's own transaction calls.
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

// The driver comes back unconnected; Connect must succeed before statements can run.
std::unique_ptr<SDatabaseDriver> MakeQtSqlDriver() {
    return std::make_unique<QtSqlDriver>();
}

} // namespace qv
