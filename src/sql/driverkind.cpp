/*
 * Leads from a configured DriverID to a kind, and from the kind to the Qt driver that serves it. A
 * connecting caller asks DbKindOf, then QtDriverOf, and checks that name with Qt.
 * ThrowDriverMissing reports when that check fails, while OdbcDriverMissing interprets a failure
 * that shows only on opening.
 */
#include "driverkind.h"

#include "sqlerror.h"

namespace qv {

DbKind DbKindOf(const QString& driverId) {
    const QString id = driverId.trimmed().toUpper();
    if (id == QLatin1String("MSSQL"))
        return DbKind::SqlServer;
    if (id == QLatin1String("ORA"))
        return DbKind::Oracle;
    if (id == QLatin1String("SQLITE"))
        return DbKind::Sqlite;
    if (id == QLatin1String("PG"))
        return DbKind::Postgres;
    // Only ids that matched no kind get here. A blank one has its own message, since quoting it
    // would show nothing; an unknown one is quoted as it was given, not in its upper-case form.
    if (id.isEmpty())
        ThrowDatabaseError(QStringLiteral("No se ha indicado el tipo de base de datos (DriverID)"));
    ThrowDatabaseError(QStringLiteral("Tipo de base de datos no soportado: '%1'").arg(driverId));
}

QString QtDriverOf(DbKind kind) {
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

void ThrowDriverMissing(DbKind kind) {
    switch (kind) {
    case DbKind::Oracle:
        ThrowDatabaseError(
            QStringLiteral("No hay un controlador de Oracle instalado (Qt QOCI); no se "
                           "puede conectar con una base de datos Oracle"));
    case DbKind::SqlServer:
        ThrowDatabaseError(
            QStringLiteral("No está instalado el controlador ODBC de Qt (QODBC) para "
                           "conectar con SQL Server"));
    default:
        ThrowDatabaseError(
            QStringLiteral("No está instalado el controlador de Qt %1").arg(QtDriverOf(kind)));
    }
}

// unixODBC's words for a driver that is not registered or whose library is missing.
bool OdbcDriverMissing(const QString& message) {
    // An empty message matches neither text, so a caller may pass its failure text without first
    // testing whether there was a failure.
    return message.contains(QLatin1String("Can't open lib")) ||
           message.contains(QLatin1String("Data source name not found"));
}

} // namespace qv
