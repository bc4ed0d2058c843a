/*
 * Loads two tab-separated files into item models and shows them in a dialog, headers above and
 * items below. The models are filled once, in the constructor; after that only proxy filters
 * change. Headers pass through one search filter, while items pass through two chained ones, first
 * the chosen document's key and then the search text, so either condition can change without
 * disturbing the other. Selecting a header row sets the key filter, and typing in the search box
 * sets both search filters.
 */
#include "visorinterfaz.h"

#include "platform/error.h"

#include <QDialogButtonBox>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSortFilterProxyModel>
#include <QSplitter>
#include <QStandardItemModel>
#include <QStringDecoder>
#include <QTableView>
#include <QVBoxLayout>

namespace qv {
namespace {

QString decoded(const QByteArray& bytes) {
    QStringDecoder utf8(QStringDecoder::Utf8);
    // Assigning to a QString performs the decoding, so hasError is only meaningful after this
    // line. One invalid sequence sends the whole file to Latin-1, which accepts any byte: F1
    // followed by an ASCII letter is invalid UTF-8 but reads as ñ.
    const QString text = utf8(bytes);
    return utf8.hasError() ? QString::fromLatin1(bytes) : text;
}

// The first line gives the column names; every other line that is not empty is a row.
QStandardItemModel* modelOf(const QString& path, QObject* parent) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw Exception(QStringLiteral("No se pudo leer ") + path + QStringLiteral(": ") +
                            file.errorString(),
                        ErrorKind::InOut);
    QStringList lines = decoded(file.readAll()).split(QLatin1Char('\n'));
    auto* model = new QStandardItemModel(parent);
    for (QString& line : lines) {
        // Splitting at the line feed leaves the carriage return of CRLF files. It would stick to
        // the last field and keep a blank line from counting as empty.
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        if (line.isEmpty())
            continue;
        const QStringList fields = line.split(QLatin1Char('\t'));
        // Zero columns means that no header line has been taken yet. A line that is not empty
        // splits into at least one field, so the first such line ends this state.
        if (model->columnCount() == 0) {
            model->setHorizontalHeaderLabels(fields);
            continue;
        }
        // The model takes ownership of the items. A row with more fields than the header widens
        // the model, and a shorter one leaves its last cells empty.
        QList<QStandardItem*> row;
        for (const QString& f : fields)
            row << new QStandardItem(f);
        model->appendRow(row);
    }
    return model;
}

QSortFilterProxyModel* filterOver(QAbstractItemModel* source, QObject* parent) {
    auto* proxy = new QSortFilterProxyModel(parent);
    proxy->setSourceModel(source);
    proxy->setFilterCaseSensitivity(Qt::CaseInsensitive);
    return proxy;
}

QTableView* tableOf(QAbstractItemModel* model, QWidget* parent) {
    auto* table = new QTableView(parent);
    table->setModel(model);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // documentoElegido relies on whole-row, single selection: selectedRows reports only fully
    // selected rows, and it takes the first as the chosen document.
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    table->setTabKeyNavigation(false);
    table->verticalHeader()->setDefaultSectionSize(table->fontMetrics().height() + 6);
    table->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    return table;
}

} // namespace

TFrmVisorInterfaz::TFrmVisorInterfaz(const QString& cabecera, const QString& detalle,
                                     QWidget* parent)
    : QDialog(parent), m_nombreDetalle(QFileInfo(detalle).fileName()) {
    setObjectName(QStringLiteral("FrmVisorInterfaz"));
    setWindowTitle(QStringLiteral("Archivos de la interfaz"));
    // Both files are read before any widget is built, so an unreadable one throws out of the
    // constructor and no dialog appears.
    m_cabecera = modelOf(cabecera, this);
    m_detalle = modelOf(detalle, this);
    m_cabeceraVista = filterOver(m_cabecera, this);
    // Column -1 makes the filter look in all columns.
    m_cabeceraVista->setFilterKeyColumn(-1);
    m_documentoVista = filterOver(m_detalle, this);
    m_documentoVista->setFilterKeyColumn(0); // DOCKEY
    // This proxy sits on top of the key filter, so an item is shown only if it passes both.
    m_detalleVista = filterOver(m_documentoVista, this);
    m_detalleVista->setFilterKeyColumn(-1);

    auto* layout = new QVBoxLayout(this);
    auto* search = new QHBoxLayout;
    auto* searchLabel = new QLabel(QStringLiteral("&Buscar:"), this);
    EdtBuscar = new QLineEdit(this);
    EdtBuscar->setObjectName(QStringLiteral("EdtBuscar"));
    EdtBuscar->setClearButtonEnabled(true);
    searchLabel->setBuddy(EdtBuscar);
    auto* all = new QPushButton(QStringLiteral("&Todas las partidas"), this);
    search->addWidget(searchLabel);
    search->addWidget(EdtBuscar, 1);
    search->addWidget(all);
    layout->addLayout(search);

    auto* splitter = new QSplitter(Qt::Vertical, this);
    auto* top = new QWidget(splitter);
    auto* topLayout = new QVBoxLayout(top);
    topLayout->setContentsMargins(0, 0, 0, 0);
    topLayout->addWidget(
        new QLabel(QStringLiteral("Cabecera: ") + QFileInfo(cabecera).fileName(), top));
    TblCabecera = tableOf(m_cabeceraVista, top);
    TblCabecera->setObjectName(QStringLiteral("TblCabecera"));
    topLayout->addWidget(TblCabecera);
    auto* bottom = new QWidget(splitter);
    auto* bottomLayout = new QVBoxLayout(bottom);
    bottomLayout->setContentsMargins(0, 0, 0, 0);
    LblDetalle = new QLabel(bottom);
    LblDetalle->setObjectName(QStringLiteral("LblDetalle"));
    bottomLayout->addWidget(LblDetalle);
    TblDetalle = tableOf(m_detalleVista, bottom);
    TblDetalle->setObjectName(QStringLiteral("TblDetalle"));
    bottomLayout->addWidget(TblDetalle);
    layout->addWidget(splitter, 1);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    buttons->button(QDialogButtonBox::Close)->setText(QStringLiteral("&Cerrar"));
    layout->addWidget(buttons);

    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(EdtBuscar, &QLineEdit::textChanged, this, [this](const QString& t) { Buscar(t); });
    connect(all, &QPushButton::clicked, this, [this] { todasLasPartidas(); });
    // The selection model belongs to the model set in tableOf; giving the table another model
    // later would replace it and lose this connection.
    connect(TblCabecera->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { documentoElegido(); });
    // Needs the table, the label and the key filter to exist, and gives the label its first text.
    todasLasPartidas();
    resize(900, 600);
}

int TFrmVisorInterfaz::FilasCabecera() const {
    return m_cabeceraVista->rowCount();
}

int TFrmVisorInterfaz::FilasDetalle() const {
    return m_detalleVista->rowCount();
}

// The row counts in the filtered and sorted view, not in the file. The selection signal then runs
// documentoElegido.
void TFrmVisorInterfaz::SeleccionarDocumento(int row) {
    TblCabecera->selectRow(row);
}

void TFrmVisorInterfaz::Buscar(const QString& text) {
    // The nested call finds equal texts and goes straight to the filters, so the recursion stops
    // after one level. The outer call then sets the same filters again.
    if (EdtBuscar->text() != text)
        EdtBuscar->setText(text); // comes back here through textChanged
    // A fixed string is matched literally, so a point or an asterisk in the search has no special
    // meaning.
    m_cabeceraVista->setFilterFixedString(text);
    m_detalleVista->setFilterFixedString(text);
}

// The items of the selected header document: the keys match whole.
void TFrmVisorInterfaz::documentoElegido() {
    const QModelIndexList rows = TblCabecera->selectionModel()->selectedRows(0);
    // An empty selection leaves the key filter as it is; todasLasPartidas resets it itself after
    // clearing the selection.
    if (rows.isEmpty())
        return;
    const QString key = rows.first().data().toString();
    // The anchors keep key 10 from also matching 100 or 210, and escaping keeps its characters
    // literal: A.1 becomes ^A\.1$ and does not match AB1.
    m_documentoVista->setFilterRegularExpression(
        QRegularExpression(QLatin1Char('^') + QRegularExpression::escape(key) + QLatin1Char('$')));
    // Passing both values in one arg call keeps a percent sequence inside the key from being
    // replaced by the file name.
    LblDetalle->setText(QStringLiteral("Partidas del documento %1 (%2)").arg(key, m_nombreDetalle));
}

void TFrmVisorInterfaz::todasLasPartidas() {
    TblCabecera->clearSelection();
    // An empty expression accepts every row. The search filter above it stays in force, so the
    // table shows the items that match the current search.
    m_documentoVista->setFilterRegularExpression(QRegularExpression());
    LblDetalle->setText(QStringLiteral("Partidas: ") + m_nombreDetalle);
}

} // namespace qv
