#pragma once

#include "sql/sdatabase.h"

#include <QString>
#include <QStringList>
#include <memory>

namespace qv::test {

/// @brief A PostgreSQL cluster of the tests' own, started once per test program in a
/// temporary folder and reached only through a Unix socket there (no TCP port is opened).
///
/// Needs the PostgreSQL server programs (initdb, pg_ctl; Debian's postgresql package). Run
/// as root, the cluster belongs to the "postgres" user (through runuser). The cluster stops
/// when the program ends.
class PgCluster {
  public:
    /// @brief The running cluster, started on first use; null when it cannot run, with the
    /// reason in `whyNot`.
    static PgCluster* Instance(QString* whyNot = nullptr);

    /// @brief A new, empty database; its name is returned.
    QString CreateDatabase();
    /// @brief Points `db` at database `name` (driver id "PG").
    void Configure(SDatabase& db, const QString& name) const;
    /// @brief "PG:<socket folder>:<port>:<user>:<database>", for child processes.
    QString Endpoint(const QString& name) const;

    ~PgCluster();

  private:
    PgCluster() = default;
    bool start(QString& whyNot);

    struct Private;
    std::unique_ptr<Private> d;
};

/// @brief Points `db` at an endpoint written by PgCluster::Endpoint, or at a SQLite file
/// given as "SQLITE:<file>".
void ConfigureEndpoint(SDatabase& db, const QString& endpoint);

} // namespace qv::test
