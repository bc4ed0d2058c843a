#pragma once

#include "platform/query.h"

#include <QMap>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

namespace qv {

/// @brief The deployment settings of a database connection, by name: "SERVER", "DATABASE",
/// "USER_NAME", "PASSWORD" and, for some kinds, "PORT", "ODBC_DRIVER" (SQL Server, default
/// "FreeTDS") and "BUSY_TIMEOUT" (SQLite, milliseconds, default 10000). Names match
/// ignoring case. The values are never written to messages or logs.
class SDatabaseParams {
  public:
    /// @brief The value of a setting; empty when it is not set.
    QString Value(const QString& name) const { return m_values.value(name.toUpper()); }
    void SetValue(const QString& name, const QString& value) { m_values[name.toUpper()] = value; }
    bool Contains(const QString& name) const { return m_values.contains(name.toUpper()); }
    void Clear() { m_values.clear(); }

  private:
    QMap<QString, QString> m_values; ///< by upper-cased name
};

/// @brief What an SDatabase reaches its database through. The default one works on Qt SQL;
/// tests install one that records the statements a kind of database would receive.
class SDatabaseDriver {
  public:
    virtual ~SDatabaseDriver() = default;
    /// @throws Exception (Database) when the connection cannot be made.
    virtual void Connect(const QString& driverId, const SDatabaseParams& params) = 0;
    virtual void Disconnect() noexcept = 0;
    /// @throws Exception (Database) for the database's errors.
    virtual TDataPacket OpenQuery(const QString& sql, const TParams& params) = 0;
    /// @throws Exception (Database) for the database's errors.
    virtual int ExecSQL(const QString& sql, TParams& params) = 0;
    virtual void StartTransaction() = 0;
    virtual void Commit() = 0;
    virtual void Rollback() = 0;
};

/// @brief A direct connection to a database, the one the direct queries (SQuery) run on.
///
/// `DriverID` chooses the database kind: "MSSQL" (SQL Server through ODBC and the FreeTDS
/// driver), "ORA" (Oracle; refused with a clear error where Qt has no Oracle driver),
/// "SQLITE" (DATABASE is the file) and "PG" (PostgreSQL); letter case does not count here.
/// SERVER may carry the port as "host:port" or "host,port". The connection never asks for
/// credentials. On SQLite the function CHR(code) is registered, writers wait for a lock up
/// to BUSY_TIMEOUT, and date-times are stored as "YYYY-MM-DD HH:MM:SS[.zzz]" text.
///
/// Statements carry `:NAME` parameters (see ParseSqlParamNames); a name may appear more than
/// once. Statements with parameters are prepared once and kept for reuse; those without are
/// sent as they stand. Using a closed connection opens it first. Column types are read as: integers
/// by their width, fixed-point and floating numbers as doubles, timestamps as date-times, every
/// text kind as 8-bit text (ftString with the column's width, ftMemo without one), binary
/// data as blobs.
///
/// Everything that reaches the database goes through its SDatabaseDriver.
/// Not thread-safe: a connection is used only by the thread that opened it.
class SDatabase : public IQueryConnection {
  public:
    /// @brief Called with the connection right after it has connected.
    using ConnectEvent = std::function<void(SDatabase& sender)>;

    SDatabase();
    explicit SDatabase(const QString& name);
    ~SDatabase() override;
    SDatabase(const SDatabase&) = delete;
    SDatabase& operator=(const SDatabase&) = delete;

    /// @brief The component name.
    const QString& Name() const { return m_name; }
    void SetName(const QString& name) { m_name = name; }

    QString DriverID() const override { return m_driverId; }
    /// @throws Exception (DataSet) while connected.
    void SetDriverID(const QString& driverId);
    /// @brief The deployment settings; changes take effect at the next connect.
    SDatabaseParams& Params() { return m_params; }
    const SDatabaseParams& Params() const { return m_params; }
    /// @brief Always false: credentials come from the settings only.
    bool LoginPrompt() const { return false; }

    /// @brief Replaces the driver (Qt SQL until then).
    /// @throws Exception (DataSet) while connected.
    void SetDriver(std::unique_ptr<SDatabaseDriver> driver);
    SDatabaseDriver& Driver() { return *m_driver; }

    /// @brief The after-connect event; an error it raises closes the connection again and
    /// reaches the code that opened it.
    void SetAfterConnect(ConnectEvent event) { m_afterConnect = std::move(event); }

    /// @brief Connects, then runs the after-connect event; nothing happens when connected.
    /// @throws Exception (Database) for an unknown driver id, a driver that is not
    /// installed, or a connection the database refuses; the after-connect event's errors.
    void Open();
    /// @brief Disconnects, rolling back a transaction still open; never throws.
    void Close();
    bool Connected() const { return m_connected; }
    void SetConnected(bool connected) { connected ? Open() : Close(); }

    /// @brief Runs a statement without parameters; returns the rows it affected.
    /// @throws Exception (Database) for the driver's errors.
    int ExecSQL(const QString& sql);
    /// @brief Runs a statement; output parameters receive their values.
    /// @throws Exception (Database) for the driver's errors; Exception (General) for a
    /// `:NAME` without a parameter of that name.
    int ExecSQL(const QString& sql, TParams& params) override;
    /// @throws Exception (Database) for the driver's errors; Exception (General) for a
    /// `:NAME` without a parameter of that name.
    TDataPacket OpenQuery(const QString& sql, const TParams& params) override;
    /// @brief Writes a recorded change to the query's update table (its UpdateTableName when
    /// it is an SQuery that has one, else the first table after FROM): an insert of the fields
    /// marked pfInUpdate (auto-increment fields left to the database), an update of those
    /// fields, or a delete; rows are found by the pfInKey fields, else by the pfInWhere ones
    /// (memos and blobs never compared).
    /// @throws Exception (Database) when the statement fails or finds no row; Exception
    /// (General) when no update table can be told.
    void ApplyUpdate(const TCustomQuery& query, const TChangeLogEntry& change) override;

    /// @brief Starts a transaction. On SQLite it takes the write lock at once
    /// ("BEGIN IMMEDIATE"), so that a transaction that reads and then writes never fails
    /// half-way because another one wrote in between.
    /// @throws Exception (DataSet) when one is active; the driver's errors.
    void StartTransaction();
    /// @throws Exception (DataSet) when none is active; the driver's errors.
    void Commit();
    /// @brief Rolls the active transaction back; nothing happens when there is none.
    /// @throws the driver's errors.
    void Rollback();
    bool InTransaction() const { return m_inTransaction; }

  private:
    void ensureConnected();

    QString m_name;
    QString m_driverId;
    SDatabaseParams m_params;
    ConnectEvent m_afterConnect;
    bool m_connected = false;
    bool m_inTransaction = false;
    std::unique_ptr<SDatabaseDriver> m_driver;
};

/// @brief A transaction for the lifetime of a scope: started when made, rolled back when
/// destroyed without Commit. When the connection is already inside a transaction it joins
/// that one and neither commits nor rolls it back.
class STransaction {
  public:
    /// @throws the errors of SDatabase::StartTransaction.
    explicit STransaction(SDatabase& database);
    /// @brief Rolls back unless committed or joined; never throws.
    ~STransaction();
    STransaction(const STransaction&) = delete;
    STransaction& operator=(const STransaction&) = delete;

    /// @throws Exception (DataSet) on a second call; the errors of SDatabase::Commit.
    void Commit();

  private:
    SDatabase& m_database;
    bool m_owned = false;
    bool m_done = false;
};

} // namespace qv
