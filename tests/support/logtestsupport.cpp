#include "logtestsupport.h"

#include "pgcluster.h"
#include "platform/error.h"

#include <gtest/gtest.h>

namespace qv::test {
namespace {

// Run one by one in this order, so the inserts come after their table. The constructor searches
// for the RMT_ERRO column definition word for word; a change to it here must be repeated there, or
// PostgreSQL will not number the lines.
const char* const kSchema[] = {
    R"(CREATE TABLE GN_PROGR (
  COD_PROG CHAR(8) NOT NULL PRIMARY KEY, NOM_PROG VARCHAR(60),
  ACT_USUA VARCHAR(8), ACT_HORA TIMESTAMP, ACT_ESTA VARCHAR(1)))",
    R"(CREATE TABLE GN_LOGPR (
  COD_EMPR SMALLINT NOT NULL, RMT_LOGP INTEGER NOT NULL, COD_USUA CHAR(8) NOT NULL,
  COD_PROG CHAR(8) NOT NULL, FEC_PROC TIMESTAMP, HOR_INIC TIMESTAMP, HOR_FINA TIMESTAMP,
  ACT_USUA VARCHAR(8), ACT_HORA TIMESTAMP, ACT_ESTA VARCHAR(1),
  PRIMARY KEY (COD_EMPR, RMT_LOGP, COD_USUA, COD_PROG)))",
    R"(CREATE TABLE GN_DLOGE (
  ACT_USUA VARCHAR(8) NOT NULL, ACT_HORA TIMESTAMP NOT NULL, ACT_ESTA CHAR(1) NOT NULL,
  COD_EMPR SMALLINT NOT NULL, RMT_LOGP INTEGER NOT NULL, COD_USUA CHAR(8) NOT NULL,
  COD_PROG CHAR(8) NOT NULL, FEC_PROC TIMESTAMP NOT NULL, RMT_ERRO INTEGER NOT NULL PRIMARY KEY,
  RMT_THRD INTEGER NOT NULL, TXT_ERRO TEXT))",
    R"(CREATE TABLE GN_DLOGF (
  ACT_USUA VARCHAR(8) NOT NULL, ACT_HORA TIMESTAMP NOT NULL, ACT_ESTA CHAR(1) NOT NULL,
  COD_EMPR SMALLINT NOT NULL, RMT_LOGP INTEGER NOT NULL, COD_USUA CHAR(8) NOT NULL,
  COD_PROG CHAR(8) NOT NULL, FEC_PROC TIMESTAMP, RMT_FLAG INTEGER NOT NULL,
  TXT_FLAG VARCHAR(255), PRIMARY KEY (COD_EMPR, RMT_FLAG)))",
    R"(CREATE TABLE GN_CORMT (
  COD_EMPR SMALLINT NOT NULL, NOM_TABL VARCHAR(30) NOT NULL, RMT_MAXI INTEGER,
  PRIMARY KEY (COD_EMPR, NOM_TABL)))",
    "INSERT INTO GN_PROGR (COD_PROG, NOM_PROG) VALUES ('QVORPANE', 'Interfaz')",
    "INSERT INTO GN_PROGR (COD_PROG, NOM_PROG) VALUES ('PROG01', 'Prueba')",
};

} // namespace

const char* KindName(LogDatabaseKind kind) {
    return kind == LogDatabaseKind::Sqlite ? "SQLITE" : "PG";
}

// Asking about PostgreSQL is not a cheap check: the first call starts the cluster.
bool LogDatabase::Available(LogDatabaseKind kind, QString* whyNot) {
    return kind == LogDatabaseKind::Sqlite || PgCluster::Instance(whyNot) != nullptr;
}

LogDatabase::LogDatabase(LogDatabaseKind kind) : m_kind(kind) {
    if (!m_dir.isValid())
        throw Exception(QStringLiteral("no temporary folder"));
    if (kind == LogDatabaseKind::Postgres) {
        QString whyNot;
        PgCluster* cluster = PgCluster::Instance(&whyNot);
        if (!cluster)
            throw Exception(whyNot);
        // A database of its own keeps this object's tables apart from those of others in the
        // shared cluster.
        m_pgDatabase = cluster->CreateDatabase();
    }
    for (const char* statement : kSchema) {
        QString sql = QString::fromUtf8(statement);
        if (kind == LogDatabaseKind::Postgres) // the database numbers the lines
            sql.replace(QStringLiteral("RMT_ERRO INTEGER NOT NULL PRIMARY KEY"),
                        QStringLiteral("RMT_ERRO SERIAL PRIMARY KEY"));
        Exec(sql);
    }
}

QString LogDatabase::Endpoint() const {
    // The cluster is used without a check because the constructor throws when there is none.
    return m_kind == LogDatabaseKind::Sqlite ? QStringLiteral("SQLITE:") + File()
                                             : PgCluster::Instance()->Endpoint(m_pgDatabase);
}

void LogDatabase::Configure(SDatabase& db) const {
    ConfigureEndpoint(db, Endpoint());
}

void LogDatabase::Exec(const QString& sql) const {
    // The connection lasts for this call, so session settings and temporary tables do not carry
    // over to the next one.
    SDatabase db;
    Configure(db);
    db.ExecSQL(sql);
}

TDataPacket LogDatabase::Query(const QString& sql) const {
    SDatabase db;
    Configure(db);
    return db.OpenQuery(sql, TParams());
}

QStringList LogDatabase::Column(const QString& sql) const {
    QStringList values;
    for (const TRow& row : Query(sql).Rows) {
        QString text = VarToStr(row.at(0));
        // A CHAR(8) value such as 'PROG01' followed by two blanks becomes 'PROG01', equal to what
        // SQLite returns. Blanks that belong to the value are lost too.
        while (text.endsWith(QLatin1Char(' ')))
            text.chop(1);
        values.append(text);
    }
    return values;
}

void LogDatabase::RejectTexts(const QString& text) const {
    // SQLite can raise the error in the trigger body, while PostgreSQL needs a function for it. In
    // both, the WHEN clause lets other texts through.
    if (m_kind == LogDatabaseKind::Sqlite) {
        Exec(QStringLiteral("CREATE TRIGGER RECHAZO BEFORE INSERT ON GN_DLOGE WHEN NEW.TXT_ERRO = "
                            "'%1' BEGIN SELECT RAISE(ABORT, 'rechazada'); END")
                 .arg(text));
        return;
    }
    Exec(QStringLiteral("CREATE FUNCTION RECHAZO() RETURNS trigger AS $$ BEGIN RAISE EXCEPTION "
                        "'rechazada'; END $$ LANGUAGE plpgsql"));
    Exec(QStringLiteral("CREATE TRIGGER RECHAZO BEFORE INSERT ON GN_DLOGE FOR EACH ROW WHEN "
                        "(NEW.TXT_ERRO = '%1') EXECUTE FUNCTION RECHAZO()")
             .arg(text));
}

void LogDatabase::AcceptTexts() const {
    // PostgreSQL trigger names belong to a table, so its DROP must name it.
    Exec(m_kind == LogDatabaseKind::Sqlite ? QStringLiteral("DROP TRIGGER RECHAZO")
                                           : QStringLiteral("DROP TRIGGER RECHAZO ON GN_DLOGE"));
}

void RecordingDriver::record(const QString& sql, const TParams& params, bool query) {
    // Stored before the failure test, so a statement that is made to fail still appears in the
    // list.
    statements.push_back({sql, params, query});
    if (fails && fails(sql))
        throw Exception(QStringLiteral("fallo simulado"), ErrorKind::Database);
}

TDataPacket RecordingDriver::OpenQuery(const QString& sql, const TParams& params) {
    record(sql, params, true);
    return answer ? answer(sql, params) : TDataPacket();
}

int RecordingDriver::ExecSQL(const QString& sql, TParams& params) {
    record(sql, params, false);
    return 1;
}

QStringList RecordingDriver::Texts() const {
    QStringList texts;
    for (const RecordedStatement& s : statements)
        texts.append(s.sql);
    return texts;
}

RecordingDriver& InstallRecorder(SDatabase& db, const QString& driverId) {
    auto driver = std::make_unique<RecordingDriver>();
    // Moving the unique_ptr hands over ownership but does not move the object, so this reference
    // stays valid for as long as db keeps the driver.
    RecordingDriver& recorder = *driver;
    db.Close();
    db.SetDriver(std::move(driver));
    db.SetDriverID(driverId);
    return recorder;
}

// Needs at least as many values as columns. The values 5 and null give an ftInteger and an
// ftString field; anything neither text nor null is declared an integer.
TDataPacket OneRow(const QStringList& columns, const QList<Variant>& values) {
    TDataPacket packet;
    TRow row;
    for (int i = 0; i < columns.size(); ++i) {
        const Variant& v = values.at(i);
        packet.FieldDefs.Add(columns.at(i), v.isText() || v.isNull() ? ftString : ftInteger);
        row.push_back(v);
    }
    packet.Rows.push_back(row);
    return packet;
}

// The last line gets a break too: "SELECT 1" and "FROM T" give "SELECT 1\nFROM T\n", and an empty
// list gives an empty text.
QString JoinedLines(const QStringList& lines) {
    QString text;
    for (const QString& line : lines)
        text += line + QLatin1Char('\n');
    return text;
}

} // namespace qv::test
