#pragma once

#include "datasource.h"

#include <QHash>
#include <QList>
#include <QPointer>
#include <QString>
#include <QTableView>

class QTimer;

namespace qv {

class DataSetTableModel;

/// @brief One column of a data grid: the field it shows, its width in pixels (-1: as wide as
/// its title and values need) and its title (empty: the field's display label).
struct TColumn {
    QString FieldName;
    int Width = -1;
    QString Title;
};

/// @brief An amount as the grid writes it: two decimals, with the thousands and decimal
/// separators of the format settings ("19,715,310.00", "19.715.310,00").
QString GridAmountText(double value);

/// @brief The framework's data grid: shows the records of a data source's dataset in the
/// given columns, reading them from the dataset as they are painted (no copy of the rows),
/// so long lists open and scroll at once.
///
/// Columns without a width fit their title and values (of the first thousand rows), up to
/// kMaxFittedWidth: when the dataset opens, and once the rows added to it have been shown; a
/// closed dataset leaves them as they were. A width the user gives a column stays over the
/// fitting and, with a settings name, is kept for the next start.
class TDBGrid final : public QTableView {
    Q_OBJECT

  public:
    static constexpr int kMaxFittedWidth = 320;

    explicit TDBGrid(QWidget* parent = nullptr);
    ~TDBGrid() override;

    TDataSource* DataSource() const { return m_source; }
    /// @brief Shows the data source's dataset and follows its changes; a source destroyed
    /// before the grid leaves it empty, without a source.
    void SetDataSource(TDataSource* source);

    const QList<TColumn>& Columns() const { return m_columns; }
    void SetColumns(const QList<TColumn>& columns);

    /// @brief Keeps the widths the user gives the columns in the settings of the
    /// organisation "Tavenor" and the application "QVorpane", as "<formName>/<field name>",
    /// and gives the columns the widths kept there.
    void SetSettingsName(const QString& formName);

  private:
    void refresh();
    void applyWidths();
    void fitColumns();
    void userResized(int column, int width);
    void saveWidths();

    QPointer<TDataSource> m_source;
    QList<TColumn> m_columns;
    DataSetTableModel* m_model = nullptr;
    QString m_settingsName;
    QHash<QString, int> m_userWidths;   ///< by field name
    QHash<QString, int> m_fittedWidths; ///< by field name, the last fitting's
    QStringList m_unsaved;              ///< fields whose user width is not kept yet
    QTimer* m_saveTimer = nullptr;
    bool m_settingWidths = false; ///< the grid itself sizes columns: no user width
    bool m_fitPending = false;
    bool m_wasActive = false; ///< the dataset was open at the last refresh
    int m_fittedRows = -1;    ///< rows of the last fitting, -1 before the first
};

} // namespace qv
