/*
 * Draws the next key number of a company's table in one transaction: lock, read the recorded
 * number, read the largest key in use, write the new number, commit. The lock has to come before
 * both reads, since two processes could otherwise read the same values and return the same number.
 * Its form depends on the database driver. One query object serves all the steps, so each result
 * is closed before the next statement is set.
 */
#include "tablesequence.h"

#include "platform/error.h"
#include "sql/sdatabase.h"
#include "sql/squery.h"
#include "sql/updatestatements.h"

namespace qv {
namespace {

// UPPER on both sides finds the row whatever the case of the name, in line with the insert below,
// which stores it in upper case.
const QString kReadControl = QStringLiteral(
    " SELECT RMT_MAXI  FROM GN_CORMT  WHERE (COD_EMPR = :P_COD_EMPR) AND  (UPPER (NOM_TABL) = "
    "UPPER (:P_NOM_TABL)) ");
const QString kUpdateControl = QStringLiteral(
    " UPDATE GN_CORMT SET RMT_MAXI = :P_RMT_MAXI  WHERE (COD_EMPR = :P_COD_EMPR) AND  (UPPER "
    "(NOM_TABL) = UPPER (:P_NOM_TABL)) ");
// Without a column list the values depend on the column order of GN_CORMT: company, table name,
// last number.
const QString kInsertControl = QStringLiteral(
    " INSERT INTO GN_CORMT  VALUES (:P_COD_EMPR, UPPER (:P_NOM_TABL), :P_RMT_MAXI) ");

// Held until the transaction ends. SQLite needs none: its transaction already holds the
// database's write lock.
QString controlRowLock(const QString& driverId) {
    const QString kind = driverId.toUpper();
    if (kind == QLatin1String("MSSQL"))
        return QStringLiteral(
            " SELECT RMT_MAXI FROM GN_CORMT WITH (UPDLOCK, HOLDLOCK) WHERE (COD_EMPR = "
            ":P_COD_EMPR) AND (UPPER (NOM_TABL) = UPPER (:P_NOM_TABL)) ");
    // The key is the company plus a hash of the name. Two names with the same hash merely wait for
    // each other.
    if (kind == QLatin1String("PG")) // also covers a control row that does not exist yet
        return QStringLiteral(
            " SELECT pg_advisory_xact_lock(:P_COD_EMPR, hashtext(UPPER (:P_NOM_TABL))) ");
    // This locks the whole table, so draws for other companies and tables wait as well.
    if (kind == QLatin1String("ORA"))
        return QStringLiteral(" LOCK TABLE GN_CORMT IN EXCLUSIVE MODE ");
    return {};
}

// A parameter cannot stand for a table or column name, so largestInTable joins both into the SQL
// text. This check must therefore run before it.
void checkIdentifier(const QString& what, const QString& name) {
    if (!IsPlainIdentifier(name))
        throw Exception(QStringLiteral("GenerarRMT: el nombre de %1 '%2' no es un "
                                       "identificador válido")
                            .arg(what, name));
}

// The statements take the company, and most of them the table name.
void setKey(SQuery& query, int16_t company, const QString& table) {
    // FindParam lets one helper serve statements that lack a parameter: the Oracle lock has
    // neither, and the MAX query has no table name.
    if (TParam* code = query.Params().FindParam(QStringLiteral("P_COD_EMPR")))
        code->SetAsSmallInt(company);
    if (TParam* name = query.Params().FindParam(QStringLiteral("P_NOM_TABL")))
        name->SetAsString(table);
}

void lockControlRow(SQuery& query, int16_t company, const QString& table) {
    const QString lock = controlRowLock(query.Database()->DriverID());
    if (lock.isEmpty())
        return;
    query.SetSQL({lock});
    setKey(query, company, table);
    // A lock written as a SELECT returns a result and has to be opened. Closing it does not
    // release the lock, which belongs to the transaction.
    if (lock.contains(QLatin1String("SELECT"))) {
        query.Open();
        query.Close();
    } else {
        query.ExecSQL();
    }
}

int32_t largestInTable(SQuery& query, int16_t company, const QString& table,
                       const QString& column) {
    query.SetSQL({QStringLiteral(" SELECT MAX (") + column + QStringLiteral(") AS SECUENCIAL ") +
                  QStringLiteral(" FROM ") + table +
                  QStringLiteral(" WHERE (COD_EMPR = :P_COD_EMPR) ")});
    setKey(query, company, table);
    query.Open();
    // MAX without GROUP BY returns one row even when the company has none, so no test for an empty
    // result is needed.
    const int32_t largest = query.FieldByName(QStringLiteral("SECUENCIAL")).AsInteger();
    query.Close();
    return largest;
}

void writeControl(SQuery& query, const QString& sql, int16_t company, const QString& table,
                  int32_t number) {
    query.SetSQL({sql});
    setKey(query, company, table);
    query.Params().ParamByName(QStringLiteral("P_RMT_MAXI")).SetAsInteger(number);
    query.ExecSQL();
}

} // namespace

int32_t NextTableSequence(SDatabase& database, int16_t company, const QString& table,
                          const QString& column) {
    checkIdentifier(QStringLiteral("tabla"), table);
    checkIdentifier(QStringLiteral("columna"), column);
    SQuery query;
    query.SetDatabase(&database);
    STransaction transaction(database);
    lockControlRow(query, company, table);

    query.SetSQL({kReadControl});
    setKey(query, company, table);
    query.Open();
    // A missing row and a row with a null number are kept apart: the first leads to an insert, the
    // second to an update.
    const bool haveRow = !query.IsEmpty();
    const Variant last = query.FieldByName(QStringLiteral("RMT_MAXI")).Value();
    query.Close();

    const int32_t largest = largestInTable(query, company, table, column);
    int32_t next = largest + 1;
    // Recorded 10 and largest 7 give 11. Recorded 5 and largest 7 give 8, which covers rows
    // numbered without the control table.
    if (haveRow && !last.isNull() && last.toInt() >= largest)
        next = last.toInt() + 1;
    writeControl(query, haveRow ? kUpdateControl : kInsertControl, company, table, next);
    transaction.Commit();
    return next;
}

} // namespace qv
