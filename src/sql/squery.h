#pragma once

#include "platform/query.h"
#include "sdatabase.h"

#include <QString>

namespace qv {

/// @brief The direct query of the framework: a TCustomQuery on an SDatabase.
///
/// Set the database, the statement lines (their `:NAME` placeholders become Params) and the
/// parameter values, then Open or ExecSQL. With CachedUpdates on, posted rows wait in the
/// query (ChangeCount) until ApplyUpdates writes them and CommitUpdates forgets them.
class SQuery : public TCustomQuery {
  public:
    SQuery() = default;
    explicit SQuery(const QString& name) { SetName(name); }

    /// @brief The connection; not owned, must outlive its use here. Changing it leaves the
    /// query as it is (open or closed).
    SDatabase* Database() const { return m_database; }
    void SetDatabase(SDatabase* database) {
        m_database = database;
        SetConnection(database);
    }

    /// @brief The table that cached changes are written to; empty: the first table after
    /// FROM in the statement.
    const QString& UpdateTableName() const { return m_updateTableName; }
    void SetUpdateTableName(const QString& name) { m_updateTableName = name; }

    /// @brief True while changes wait to be applied.
    bool UpdatesPending() const { return ChangeCount() > 0; }

  private:
    SDatabase* m_database = nullptr;
    QString m_updateTableName;
};

/// @brief The table that the cached changes of `query` are written to: the UpdateTableName
/// of an SQuery that has one, else the first table named after FROM in its statement.
/// @throws Exception (General) when there is none or it is not a plain identifier.
QString UpdateTableOf(const TCustomQuery& query);

} // namespace qv
