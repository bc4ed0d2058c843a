#pragma once

#include "sql/sdatabase.h"

#include <QString>
#include <QStringList>
#include <memory>

namespace qv::test {

/// @brief The client tests' view of the PostgreSQL cluster every test shares
/// (qv::server::test::PgTestCluster: started by the first test that needs it, stopped by
/// CTest's cleanup step; reached only through a Unix socket): its databases as the client's
/// direct SQL names them. Tests that use it require CTest's fixture qv_pg.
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

    struct Private;
    std::unique_ptr<Private> d;
};

/// @brief Points `db` at an endpoint written by PgCluster::Endpoint, or at a SQLite file
/// given as "SQLITE:<file>".
void ConfigureEndpoint(SDatabase& db, const QString& endpoint);

} // namespace qv::test
