/*
 * Shows a dataset's records in a table view without copying them: the model asks the dataset for a
 * cell when Qt asks for it. Changes of source, columns, state or data end in refresh(), which
 * resets the model, puts the remembered widths back and measures the columns again when the
 * dataset has just opened or its row count differs. A width the user set comes first, then the
 * column's own, then the last fitting. m_settingWidths tells the grid's own resizing from the
 * user's, since both arrive by the same header signal.
 */
#include "dbgrid.h"

#include "datasource.h"
#include "platform/dataset.h"
#include "platform/datepatterns.h"
#include "platform/error.h"
#include "platform/numberpatterns.h"

#include <QAbstractTableModel>
#include <QHeaderView>
#include <QSettings>
#include <QTimer>
#include <cmath>

namespace qv {

QString GridAmountText(double value) {
    return FormatFloat(QStringLiteral("#,##0.00"), value);
}

/// Reads cells from the dataset on demand; the grid never holds the rows.
class DataSetTableModel final : public QAbstractTableModel {
  public:
    explicit DataSetTableModel(QObject* parent) : QAbstractTableModel(parent) {}

    // Field indexes, types and labels are looked up once per reset and kept as parallel lists by
    // column, so painting needs no search by name. An unknown field gets index -1: its cells stay
    // blank under the column's title or field name. Without a dataset the lists stay empty, which
    // the value() reads with a default cover.
    void setSource(TDataSet* dataSet, const QList<TColumn>& columns) {
        beginResetModel();
        m_dataSet = dataSet;
        m_columns = columns;
        m_fieldIndex.clear();
        m_types.clear();
        m_labels.clear();
        if (m_dataSet) {
            for (const TColumn& c : m_columns) {
                const TField* f = m_dataSet->FindField(c.FieldName);
                m_fieldIndex.append(f ? f->Index() : -1);
                m_types.append(f ? f->DataType() : ftUnknown);
                m_labels.append(!c.Title.isEmpty() ? c.Title : f ? f->DisplayLabel() : c.FieldName);
            }
        }
        endResetModel();
    }

    int rowCount(const QModelIndex& parent) const override {
        // A closed dataset has no rows, but its columns and headings stay.
        if (parent.isValid() || !m_dataSet || !m_dataSet->Active())
            return 0;
        return m_dataSet->VisibleRecordCount();
    }

    int columnCount(const QModelIndex& parent) const override {
        return parent.isValid() ? 0 : static_cast<int>(m_columns.size());
    }

    QVariant data(const QModelIndex& index, int role) const override {
        if (!index.isValid() || !m_dataSet || !m_dataSet->Active())
            return {};
        const int field = m_fieldIndex.value(index.column(), -1);
        if (field < 0)
            return {};
        const TFieldType type = m_types.value(index.column(), ftUnknown);
        if (role == Qt::TextAlignmentRole)
            return isNumber(type) ? QVariant(Qt::AlignRight | Qt::AlignVCenter)
                                  : QVariant(Qt::AlignLeft | Qt::AlignVCenter);
        if (role != Qt::DisplayRole)
            return {};
        // An exception must not pass through Qt's painting code, so a value that cannot be read or
        // converted leaves its cell blank.
        try {
            return display(m_dataSet->VisibleValue(index.row(), field), type);
        } catch (const Exception&) {
            return {};
        }
    }

    QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
        if (orientation == Qt::Horizontal && (role == Qt::DisplayRole || role == Qt::ToolTipRole))
            return m_labels.value(section);
        return QAbstractTableModel::headerData(section, orientation, role);
    }

    void reset() {
        beginResetModel();
        endResetModel();
    }

  private:
    // Whole numbers are right-aligned too, but display() gives two decimals only to the fractional
    // types: 1500 is plain text as ftInteger and an amount as ftFloat.
    static bool isNumber(TFieldType t) {
        return t == ftSmallint || t == ftInteger || t == ftLargeint || t == ftWord ||
               t == ftFloat || t == ftCurrency || t == ftBCD || t == ftFMTBcd || t == ftSingle ||
               t == ftAutoInc || t == ftShortint || t == ftByte || t == ftLongWord;
    }

    static QString display(const Variant& v, TFieldType type) {
        // A null shows as a blank cell, not as 0 or as the date of day 0.
        if (v.isEmptyOrNull())
            return {};
        switch (type) {
        case ftDate:
            return DateToStr(v.toDateTime());
        case ftDateTime:
        case ftTimeStamp:
            return DateTimeToStr(v.toDateTime());
        case ftTime:
            return TimeToStr(v.toDateTime());
        case ftFloat:
        case ftCurrency:
        case ftBCD:
        case ftFMTBcd:
        case ftSingle:
            return GridAmountText(v.toDouble());
        default:
            return v.toString();
        }
    }

    TDataSet* m_dataSet = nullptr;
    QList<TColumn> m_columns;
    QList<int> m_fieldIndex;
    QList<TFieldType> m_types;
    QStringList m_labels;
};

TDBGrid::TDBGrid(QWidget* parent)
    : QTableView(parent), m_model(new DataSetTableModel(this)), m_saveTimer(new QTimer(this)) {
    setModel(m_model);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setAlternatingRowColors(true);
    verticalHeader()->setDefaultSectionSize(20);
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->hide();
    horizontalHeader()->setHighlightSections(false);
    horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    horizontalHeader()->setDefaultSectionSize(96);
    // A drag resizes a column many times: the width is written once it rests.
    m_saveTimer->setSingleShot(true);
    m_saveTimer->setInterval(500);
    connect(m_saveTimer, &QTimer::timeout, this, &TDBGrid::saveWidths);
    // The grid's own resizing sends this signal too; without the flag a fitted width would be
    // stored as the user's and keep the column from being fitted again.
    connect(horizontalHeader(), &QHeaderView::sectionResized, this,
            [this](int column, int, int width) {
                if (!m_settingWidths)
                    userResized(column, width);
            });
}

TDBGrid::~TDBGrid() {
    // A width still waiting for the timer would be lost with the grid, so it is written now.
    if (m_saveTimer->isActive())
        saveWidths();
}

void TDBGrid::SetDataSource(TDataSource* source) {
    if (m_source)
        disconnect(m_source, nullptr, this, nullptr);
    m_source = source;
    if (m_source) {
        connect(m_source, &TDataSource::OnStateChange, this, &TDBGrid::refresh);
        connect(m_source, &TDataSource::OnDataChange, this, &TDBGrid::refresh);
        // QPointer is already null when this signal arrives, so refresh() finds no source and
        // empties the grid.
        connect(m_source, &QObject::destroyed, this, &TDBGrid::refresh);
    }
    refresh();
}

void TDBGrid::SetColumns(const QList<TColumn>& columns) {
    m_columns = columns;
    refresh();
}

void TDBGrid::SetSettingsName(const QString& formName) {
    m_settingsName = formName;
    if (m_settingsName.isEmpty())
        return;
    QSettings settings(QStringLiteral("Tavenor"), QStringLiteral("QVorpane"));
    settings.beginGroup(m_settingsName);
    for (const QString& field : settings.childKeys()) {
        bool ok = false;
        // An entry that is no positive number is passed over, as if it had not been kept.
        const int width = settings.value(field).toInt(&ok);
        if (ok && width > 0)
            m_userWidths.insert(field, width);
    }
    applyWidths();
}

void TDBGrid::refresh() {
    TDataSet* dataSet = m_source ? m_source->DataSet() : nullptr;
    m_settingWidths = true;
    m_model->setSource(dataSet, m_columns); // the reset gives every column the default width
    m_settingWidths = false;
    applyWidths();
    const bool active = dataSet && dataSet->Active();
    const bool opened = active && !m_wasActive;
    m_wasActive = active;
    // The first refresh fits even without an open dataset, since m_fittedRows starts at -1; after
    // that this branch needs the step from closed to open.
    if (opened || m_fittedRows < 0) {
        fitColumns(); // the list shows up fitted
        return;
    }
    // A closed list keeps its widths. Rows added to an open one: once for all the changes of
    // one turn of the event loop (a list filled row by row).
    if (active && m_model->rowCount({}) != m_fittedRows && !m_fitPending) {
        // If 200 rows are added with a refresh each, only the first queues a fitting; it runs back
        // in the event loop and measures with all 200 present.
        m_fitPending = true;
        QMetaObject::invokeMethod(
            this,
            [this] {
                // If the dataset was opened again in the meantime, that fitting has cleared the
                // flag and nothing is left to do.
                if (m_fitPending)
                    fitColumns();
            },
            Qt::QueuedConnection);
    }
}

void TDBGrid::applyWidths() {
    m_settingWidths = true;
    for (int i = 0; i < m_columns.size(); ++i) {
        const TColumn& column = m_columns.at(i);
        // A column of Width 80 that the user dragged to 150 gets 150, and 80 without the drag. One
        // of Width -1 falls to its last fitted width; before any fitting the -1 leaves the default
        // from the reset.
        const int width = m_userWidths.value(
            column.FieldName,
            column.Width > 0 ? column.Width : m_fittedWidths.value(column.FieldName, -1));
        if (width > 0)
            setColumnWidth(i, width);
    }
    m_settingWidths = false;
}

void TDBGrid::fitColumns() {
    m_fitPending = false;
    // Recorded so that refresh() can tell a changed row count from changed values, which cause no
    // new fitting.
    m_fittedRows = m_model->rowCount({});
    m_settingWidths = true;
    for (int i = 0; i < m_columns.size(); ++i) {
        const TColumn& column = m_columns.at(i);
        if (column.Width > 0 || m_userWidths.contains(column.FieldName))
            continue;
        resizeColumnToContents(i);
        // The view has already taken the measured width, so it is read back and capped: contents
        // 500 pixels wide give 320.
        const int width = std::min(columnWidth(i), kMaxFittedWidth);
        setColumnWidth(i, width);
        m_fittedWidths.insert(column.FieldName, width);
    }
    m_settingWidths = false;
}

void TDBGrid::userResized(int column, int width) {
    if (column < 0 || column >= m_columns.size() || width <= 0)
        return;
    const QString& field = m_columns.at(column).FieldName;
    // Counts at once for this grid, even without a settings name; only the writing to the settings
    // depends on one.
    m_userWidths.insert(field, width);
    if (m_settingsName.isEmpty())
        return;
    if (!m_unsaved.contains(field))
        m_unsaved.append(field);
    // Starting a running timer begins its 500 ms anew, so a drag is written only after it pauses.
    m_saveTimer->start();
}

void TDBGrid::saveWidths() {
    m_saveTimer->stop();
    if (m_settingsName.isEmpty() || m_unsaved.isEmpty())
        return;
    QSettings settings(QStringLiteral("Tavenor"), QStringLiteral("QVorpane"));
    settings.beginGroup(m_settingsName);
    // Only fields resized since the last save are written; other entries of the group stay as they
    // are.
    for (const QString& field : std::as_const(m_unsaved))
        settings.setValue(field, m_userWidths.value(field));
    m_unsaved.clear();
}

} // namespace qv
