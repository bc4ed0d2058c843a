#include "dbgrid.h"

#include "datasource.h"
#include "platform/dataset.h"
#include "platform/datepatterns.h"
#include "platform/error.h"
#include "platform/numberpatterns.h"

#include <QAbstractTableModel>
#include <QHeaderView>
#include <cmath>

namespace qv {

/// Reads cells from the dataset on demand; the grid never holds the rows.
class DataSetTableModel final : public QAbstractTableModel {
  public:
    explicit DataSetTableModel(QObject* parent) : QAbstractTableModel(parent) {}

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
    static bool isNumber(TFieldType t) {
        return t == ftSmallint || t == ftInteger || t == ftLargeint || t == ftWord ||
               t == ftFloat || t == ftCurrency || t == ftBCD || t == ftFMTBcd || t == ftSingle ||
               t == ftAutoInc || t == ftShortint || t == ftByte || t == ftLongWord;
    }

    static QString display(const Variant& v, TFieldType type) {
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
            return FormatFloat(QStringLiteral("#,##0.00"), v.toDouble());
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

TDBGrid::TDBGrid(QWidget* parent) : QTableView(parent), m_model(new DataSetTableModel(this)) {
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
}

void TDBGrid::SetDataSource(TDataSource* source) {
    if (m_source)
        disconnect(m_source, nullptr, this, nullptr);
    m_source = source;
    if (m_source) {
        connect(m_source, &TDataSource::OnStateChange, this, &TDBGrid::refresh);
        connect(m_source, &TDataSource::OnDataChange, this, &TDBGrid::refresh);
        connect(m_source, &QObject::destroyed, this, &TDBGrid::refresh);
    }
    refresh();
}

void TDBGrid::SetColumns(const QList<TColumn>& columns) {
    m_columns = columns;
    refresh();
}

void TDBGrid::refresh() {
    TDataSet* dataSet = m_source ? m_source->DataSet() : nullptr;
    m_model->setSource(dataSet, m_columns);
    for (int i = 0; i < m_columns.size(); ++i) {
        if (m_columns.at(i).Width > 0)
            setColumnWidth(i, m_columns.at(i).Width);
    }
}

} // namespace qv
