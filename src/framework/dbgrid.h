#pragma once

#include "datasource.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <QTableView>

namespace qv {

class DataSetTableModel;

/// @brief One column of a data grid: the field it shows, its width in pixels (-1: the
/// grid's default) and its title (empty: the field's display label).
struct TColumn {
    QString FieldName;
    int Width = -1;
    QString Title;
};

/// @brief The framework's data grid: shows the records of a data source's dataset in the
/// given columns, reading them from the dataset as they are painted (no copy of the rows),
/// so long lists open and scroll at once.
class TDBGrid final : public QTableView {
    Q_OBJECT

  public:
    explicit TDBGrid(QWidget* parent = nullptr);

    TDataSource* DataSource() const { return m_source; }
    /// @brief Shows the data source's dataset and follows its changes; a source destroyed
    /// before the grid leaves it empty, without a source.
    void SetDataSource(TDataSource* source);

    const QList<TColumn>& Columns() const { return m_columns; }
    void SetColumns(const QList<TColumn>& columns);

  private:
    void refresh();
    QPointer<TDataSource> m_source;
    QList<TColumn> m_columns;
    DataSetTableModel* m_model = nullptr;
};

} // namespace qv
