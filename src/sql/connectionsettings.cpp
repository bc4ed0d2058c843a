/*
 * Translates the deployment's parameters into the settings of a Qt SQL connection, ahead of its
 * opening. ConfigureConnection picks the form by kind: a file name with a busy timeout, a single
 * ODBC connection string, or separate host, port and credentials. The kinds that reach a server
 * share splitServer, so a port written inside SERVER means the same for each of them.
 */
#include "connectionsettings.h"

#include "sdatabase.h"
#include "sqlerror.h"

#include <QRegularExpression>
#include <QSqlDatabase>
#include <algorithm>

namespace qv {
namespace {

constexpr int kSqliteBusyTimeoutMs = 10000;

struct HostPort {
    QString host;
    int port = -1;
};

// "host", "host:port" or "host,port" (the SQL Server way); a socket folder stays whole.
HostPort splitServer(const QString& server, const QString& portSetting) {
    HostPort result{server.trimmed(), -1};
    if (!result.host.startsWith(QLatin1Char('/'))) {
        // The later of the two separators counts: "db,1433" gives host "db" and port 1433. When
        // there is none, when it comes first, or when no number follows it, `ok` stays false and
        // the host is kept whole.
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
    // Read after the host has been cut, so SERVER "db:5000" with PORT "6000" gives "db" and 6000.
    // An empty PORT is no number and leaves the port found in SERVER.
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
    // A closing brace inside the value is doubled so that it does not end the quoting early:
    // "a;b}c" becomes "{a;b}}c}".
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
    // Without a positive port the entry is left out, and the choice falls to the ODBC driver.
    if (server.port > 0)
        text += QStringLiteral(";PORT=") + QString::number(server.port);
    text += QStringLiteral(";DATABASE=") + odbcValue(params.Value(QStringLiteral("DATABASE")));
    text += QStringLiteral(";UID=") + odbcValue(params.Value(QStringLiteral("USER_NAME")));
    text += QStringLiteral(";PWD=") + odbcValue(params.Value(QStringLiteral("PASSWORD")));
    text += QStringLiteral(";TDS_Version=7.4;ClientCharset=UTF-8");
    return text;
}

// "0" is accepted and means no waiting; "", "abc" and "-5" all give the default.
int busyTimeout(const SDatabaseParams& params) {
    bool ok = false;
    const int ms = params.Value(QStringLiteral("BUSY_TIMEOUT")).toInt(&ok);
    return ok && ms >= 0 ? ms : kSqliteBusyTimeoutMs;
}

} // namespace

void ConfigureConnection(QSqlDatabase& db, DbKind kind, const SDatabaseParams& params) {
    const QString database = params.Value(QStringLiteral("DATABASE"));
    switch (kind) {
    case DbKind::Sqlite:
        // SQLite opens a temporary database for an empty name instead of failing, so a missing
        // setting has to be caught here. Trimming serves only this check; the name is passed on as
        // given.
        if (database.trimmed().isEmpty())
            ThrowDatabaseError(QStringLiteral("No se ha indicado el archivo de la base de datos "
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
        // An unset port stays at Qt's own default, which leaves the choice to the database's
        // client library.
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

} // namespace qv
