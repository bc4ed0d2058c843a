#pragma once

#include "platform/datapacket.h"
#include "sql/sdatabase.h"

#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <functional>
#include <memory>
#include <ostream>
#include <vector>

/// @brief Readable QString in test failures.
inline void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}

namespace qv::test {

/// @brief The kinds of database the log runs on for real in the tests.
enum class LogDatabaseKind { Sqlite, Postgres };

/// @brief "SQLITE" or "PG", for test names.
const char* KindName(LogDatabaseKind kind);

/// @brief A fresh database with the log's tables (GN_PROGR, GN_LOGPR, GN_DLOGE, GN_RGPRO,
/// GN_DLOGF, GN_CORMT) defined as the server defines them, and the program codes "QVORPANE"
/// and "PROG01" in the master: a SQLite file in a temporary folder, or a database of the
/// tests' PostgreSQL cluster (see PgCluster). A temporary folder comes with both.
class LogDatabase {
  public:
    /// @brief Throws when a PostgreSQL database is asked for and the cluster cannot run;
    /// call Available() first.
    explicit LogDatabase(LogDatabaseKind kind = LogDatabaseKind::Sqlite);

    /// @brief Whether the kind can run here; otherwise `whyNot` says why.
    static bool Available(LogDatabaseKind kind, QString* whyNot = nullptr);

    LogDatabaseKind Kind() const { return m_kind; }
    /// @brief The SQLite file (SQLite only).
    QString File() const { return m_dir.filePath(QStringLiteral("log.db")); }
    QString Folder() const { return m_dir.path(); }
    /// @brief Where a child process finds this database (see ConfigureEndpoint).
    QString Endpoint() const;
    /// @brief Points `db` at this database.
    void Configure(SDatabase& db) const;
    /// @brief Runs a statement on a connection of its own.
    void Exec(const QString& sql) const;
    /// @brief The rows of a query, read on a connection of its own.
    TDataPacket Query(const QString& sql) const;
    /// @brief The first column of every row as text, trailing blanks removed (fixed-width
    /// columns come padded from PostgreSQL).
    QStringList Column(const QString& sql) const;
    /// @brief Makes inserts into GN_DLOGE of exactly this text fail ("rechazada").
    void RejectTexts(const QString& text) const;
    /// @brief Undoes RejectTexts.
    void AcceptTexts() const;

  private:
    LogDatabaseKind m_kind;
    QTemporaryDir m_dir;
    QString m_pgDatabase;
};

/// @brief One statement a RecordingDriver received.
struct RecordedStatement {
    QString sql;        ///< as sent; "START TRANSACTION", "COMMIT", "ROLLBACK" for those calls
    TParams params;     ///< their values at that moment
    bool query = false; ///< sent as a query that returns rows
};

/// @brief A database that records what it is sent instead of running it: the statements a
/// SQL Server or Oracle connection would receive.
///
/// Queries are answered by `answer` (an empty packet when unset); ExecSQL returns 1. A
/// statement for which `fails` is true throws Exception (Database) "fallo simulado".
class RecordingDriver : public SDatabaseDriver {
  public:
    using Answer = std::function<TDataPacket(const QString& sql, const TParams& params)>;

    std::vector<RecordedStatement> statements;
    Answer answer;
    std::function<bool(const QString& sql)> fails;
    QString driverId; ///< as the connection was opened

    void Connect(const QString& id, const SDatabaseParams&) override { driverId = id; }
    void Disconnect() noexcept override {}
    TDataPacket OpenQuery(const QString& sql, const TParams& params) override;
    int ExecSQL(const QString& sql, TParams& params) override;
    void StartTransaction() override { record(QStringLiteral("START TRANSACTION"), {}, false); }
    void Commit() override { record(QStringLiteral("COMMIT"), {}, false); }
    void Rollback() override { record(QStringLiteral("ROLLBACK"), {}, false); }

    /// @brief The texts received, in order.
    QStringList Texts() const;
    void Clear() { statements.clear(); }

  private:
    void record(const QString& sql, const TParams& params, bool query);
};

/// @brief Installs a RecordingDriver in `db` with the driver id `driverId`; `db` owns it.
RecordingDriver& InstallRecorder(SDatabase& db, const QString& driverId);

/// @brief A packet with one row: the given columns (as integers when the value is a number,
/// else text).
TDataPacket OneRow(const QStringList& columns, const QList<Variant>& values);

/// @brief The text of statement lines as a query sends it (every line and a line break).
QString JoinedLines(const QStringList& lines);

} // namespace qv::test
