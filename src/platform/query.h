#pragma once

#include "datapacket.h"
#include "dataset.h"
#include "params.h"

#include <QString>
#include <QStringList>

namespace qv {

class TCustomQuery;

/// @brief What a direct query needs from its database connection. Completed by the
/// database layer.
class IQueryConnection {
  public:
    virtual ~IQueryConnection() = default;

    /// @brief The driver identifier of the connection ("MSSQL", "ORA", "SQLITE", "PG").
    virtual QString DriverID() const = 0;
    /// @brief Runs a statement that returns rows and gives its field definitions and rows.
    /// @throws Exception (Database) for the driver's errors.
    virtual TDataPacket OpenQuery(const QString& sql, const TParams& params) = 0;
    /// @brief Runs a statement and returns the number of rows it affected; output parameters
    /// receive their values.
    /// @throws Exception (Database) for the driver's errors.
    virtual int ExecSQL(const QString& sql, TParams& params) = 0;
    /// @brief Writes one recorded change of `query` to the database (the fields of the query
    /// tell names and provider flags).
    /// @throws Exception when the row cannot be written.
    virtual void ApplyUpdate(const TCustomQuery& query, const TChangeLogEntry& change) = 0;
};

/// @brief A direct query over a database connection: statement lines, parameters parsed
/// from them, opening, execution, and cached updates.
///
/// Setting the statement closes the query and parses its `:NAME` placeholders into Params
/// (parameters of a name that was there before keep their type, direction and value).
/// With CachedUpdates on, posted changes are recorded until ApplyUpdates and CommitUpdates;
/// with it off, each change is written through the connection when it is posted or deleted.
class TCustomQuery : public TDataSet {
  public:
    /// @brief The database connection; not owned, must outlive its use here.
    IQueryConnection* Connection() const { return m_connection; }
    void SetConnection(IQueryConnection* connection) { m_connection = connection; }

    const QStringList& SQL() const { return m_sql; }
    void SetSQL(const QStringList& lines);
    void AddSQL(const QString& line);
    void ClearSQL() { SetSQL(QStringList()); }
    /// @brief The statement as one text: every line followed by a line break.
    QString SQLText() const;

    /// @brief Runs the statement (one that returns no rows).
    /// @throws Exception (DataSet) without a connection; the connection's errors.
    void ExecSQL();
    /// @brief Rows affected by the last ExecSQL; -1 before any.
    int RowsAffected() const { return m_rowsAffected; }

    bool CachedUpdates() const { return m_cachedUpdates; }
    void SetCachedUpdates(bool cached) { m_cachedUpdates = cached; }
    /// @brief Writes every recorded change, oldest first, through the connection and returns
    /// how many failed. With `maxErrors` of 0 or more it stops once more than that many
    /// failed; -1 sets no limit. The change log is kept (CommitUpdates clears it).
    /// @throws Exception (DataSet) when there are changes and no connection.
    int ApplyUpdates(int maxErrors = -1);

  protected:
    /// @throws Exception (DataSet) without a connection; the connection's errors.
    TDataPacket doOpen() override;
    bool doRecordChange(const TChangeLogEntry& change) override;

  private:
    IQueryConnection& connection() const;

    IQueryConnection* m_connection = nullptr;
    QStringList m_sql;
    int m_rowsAffected = -1;
    bool m_cachedUpdates = false;
};

} // namespace qv
