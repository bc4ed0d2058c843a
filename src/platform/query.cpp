/*
 * Connects a data set to a database connection: it keeps the statement and its parameters in step
 * and hands opening, execution and row changes to the connection. A change is written at once or,
 * with cached updates, left in the change log for ApplyUpdates.
 */
#include "query.h"

#include "error.h"

namespace qv {

void TCustomQuery::SetSQL(const QStringList& lines) {
    Close();
    m_sql = lines;
    Params().ParseSQL(SQLText());
}

void TCustomQuery::AddSQL(const QString& line) {
    QStringList lines = m_sql;
    lines.append(line);
    SetSQL(lines);
}

QString TCustomQuery::SQLText() const {
    QString text;
    for (const QString& line : m_sql) {
        text += line;
        // The line break keeps a "--" comment from swallowing the next line of the statement.
        text += QLatin1Char('\n');
    }
    return text;
}

IQueryConnection& TCustomQuery::connection() const {
    if (!m_connection) {
        const QString message = QStringLiteral("No hay conexión con la base de datos");
        throw Exception(Name().isEmpty() ? message : Name() + QStringLiteral(": ") + message,
                        ErrorKind::DataSet);
    }
    return *m_connection;
}

void TCustomQuery::ExecSQL() {
    m_rowsAffected = connection().ExecSQL(SQLText(), Params());
}

TDataPacket TCustomQuery::doOpen() {
    return connection().OpenQuery(SQLText(), Params());
}

bool TCustomQuery::doRecordChange(const TChangeLogEntry& change) {
    if (m_cachedUpdates)
        return true;
    connection().ApplyUpdate(*this, change);
    return false;
}

int TCustomQuery::ApplyUpdates(int maxErrors) {
    checkBrowseMode();
    // Tested before connection() so that a query without changes needs no connection.
    if (ChangeCount() == 0)
        return 0;
    IQueryConnection& db = connection();
    int errors = 0;
    for (const TChangeLogEntry& change : ChangeLog()) {
        try {
            db.ApplyUpdate(*this, change);
        } catch (const std::exception&) {
            ++errors;
            // With `maxErrors` 0 the first failure stops the loop; with 2 the third does, and 3 is
            // returned.
            if (maxErrors >= 0 && errors > maxErrors)
                break;
        }
    }
    return errors;
}

} // namespace qv
