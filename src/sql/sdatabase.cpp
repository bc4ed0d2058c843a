/*
 * Keeps the state of one connection and its single transaction on top of a replaceable driver, and
 * writes changed records back as SQL. Statements and StartTransaction open the connection when
 * needed. Whether a state flag changes before or after the matching driver call decides what
 * remains when that call throws, so the order matters. STransaction ties a transaction to a scope:
 * it starts one, or joins the one already running and leaves its end to whoever started it.
 */
#include "sdatabase.h"

#include "platform/error.h"
#include "qtsqldriver.h"
#include "sqlerror.h"
#include "squery.h"
#include "updatestatements.h"

namespace qv {

// ---- SDatabase -----------------------------------------------------------------------------

SDatabase::SDatabase() : m_driver(MakeQtSqlDriver()) {}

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
    // A null driver brings back the Qt SQL one, so m_driver is never empty.
    m_driver = driver ? std::move(driver) : MakeQtSqlDriver();
}

void SDatabase::Open() {
    if (m_connected)
        return;
    m_driver->Connect(m_driverId, m_params);
    // Has to be set before the handler runs: a statement executed there goes through
    // ensureConnected, which would otherwise call Open again.
    m_connected = true;
    m_inTransaction = false;
    if (!m_afterConnect)
        return;
    try {
        m_afterConnect(*this);
    } catch (...) {
        // A handler that throws leaves the connection closed, so the next Open connects and runs
        // it again; the caller gets the handler's own exception.
        Close();
        throw;
    }
}

void SDatabase::Close() {
    if (!m_connected)
        return;
    if (m_inTransaction) {
        // Close also runs in the destructor and while Open handles an exception, so a failing
        // rollback must not escape from here.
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
        st = InsertStatement(table, query.Fields(), change.NewValues);
        break;
    case ukModify:
        st = ModifyStatement(table, query.Fields(), change);
        break;
    case ukDelete:
        st = DeleteStatement(table, query.Fields(), change.OldValues);
        break;
    }
    // An empty statement means there is nothing to write, and the change counts as applied.
    if (st.sql.isEmpty())
        return;
    // A modify or delete that touches no row is an error, because the record was not found; counts
    // such as 1 or -1 pass. Inserts are not checked.
    const int affected = ExecSQL(st.sql, st.params);
    // -1: the database did not say (SQL Server with NOCOUNT on).
    if (change.UpdateKind != ukInsert && affected == 0)
        ThrowDatabaseError(QStringLiteral("No se encontró en %1 el registro que se iba a %2")
                               .arg(table, change.UpdateKind == ukDelete
                                               ? QStringLiteral("borrar")
                                               : QStringLiteral("modificar")));
}

void SDatabase::StartTransaction() {
    if (m_inTransaction)
        throw Exception(QStringLiteral("Ya hay una transacción activa en la conexión"),
                        ErrorKind::DataSet);
    ensureConnected();
    m_driver->StartTransaction();
    // Set only after the driver has started it, so a failed start leaves no transaction to end.
    m_inTransaction = true;
}

void SDatabase::Commit() {
    if (!m_inTransaction)
        throw Exception(QStringLiteral("No hay una transacción activa en la conexión"),
                        ErrorKind::DataSet);
    m_driver->Commit();
    // Cleared only after success: if the driver's commit throws, the transaction still counts as
    // active and STransaction's destructor can roll it back.
    m_inTransaction = false;
}

void SDatabase::Rollback() {
    if (!m_inTransaction)
        return;
    // Cleared first, unlike in Commit, so that a rollback that throws does not block the next
    // StartTransaction.
    m_inTransaction = false;
    m_driver->Rollback();
}

// ---- STransaction --------------------------------------------------------------------------

STransaction::STransaction(SDatabase& database) : m_database(database) {
    // Joining leaves m_owned false, so neither Commit nor the destructor of this object touches
    // the outer transaction.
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
    // In a joined transaction this only marks the object as done; the changes become permanent
    // when the owner commits.
    if (m_owned)
        m_database.Commit();
    m_done = true;
}

} // namespace qv
