/*
 * Shows a company's earlier runs as a read-only table and tells the form which one is selected.
 * Mostrar keeps the list it is given, turns each run into one row of text and selects the first
 * row. Table row r stands for entry r of the kept list, so rows must not be sorted or removed in
 * the table alone. Each selection change re-evaluates the two buttons that act on a run, and the
 * form's handlers then read the run through Seleccionada.
 */
#include "historialcorridas.h"

#include "platform/datepatterns.h"
#include "platform/datetime.h"
#include "platform/numberpatterns.h"

#include <QDateTime>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace qv {
namespace {

// The headings pair by position with the cells celdasDe returns, and their number sets the column
// count. A column added, removed or moved here needs the same change there.
const QStringList kColumnas = {
    QStringLiteral("Fecha Proceso"), QStringLiteral("Sesión"),  QStringLiteral("Usuario"),
    QStringLiteral("Usuario SAP"),   QStringLiteral("Tipo"),    QStringLiteral("Resultado"),
    QStringLiteral("Documentos"),    QStringLiteral("Líneas"),  QStringLiteral("Débitos"),
    QStringLiteral("Créditos"),      QStringLiteral("Entrega"), QStringLiteral("Terminó"),
    QStringLiteral("Archivos")};

// Any code other than 0 and 1 falls into the last text, not just 2.
QString resultadoDe(const CorridaHistorial& c) {
    switch (c.resultado) {
    case 0:
        return QStringLiteral("Sin errores");
    case 1:
        return QStringLiteral("Con rechazados");
    default:
        return QStringLiteral("Sin archivos");
    }
}

// The order of the tests matters: a validation shows a dash whatever its delivery code says. With
// none of the three codes, a run that has a header file is pending, and one without has nothing to
// deliver.
QString entregaDe(const CorridaHistorial& c) {
    if (c.validacion)
        return QStringLiteral("—");
    if (c.entrega == QLatin1String("E"))
        return QStringLiteral("Entregada en ") + c.carpetaEntrega;
    if (c.entrega == QLatin1String("S"))
        return QStringLiteral("En el servidor");
    if (c.entrega == QLatin1String("N"))
        return QStringLiteral("No entregada: ") + c.motivoEntrega;
    return c.cabecera.isEmpty() ? QStringLiteral("—") : QStringLiteral("Pendiente");
}

// Amounts are held as whole cents and divided only for display: 123456 becomes 1234.56, shown with
// thousands grouping and two decimals.
QString importe(int64_t cents) {
    return FormatFloat(QStringLiteral("#,##0.00"), static_cast<double>(cents) / 100);
}

// A run without totals leaves its four count and amount cells blank, so it can't be mistaken for a
// run that counted zero.
QStringList celdasDe(const CorridaHistorial& c) {
    const bool conTotales = c.totales.has_value();
    return {FechaDeDiario(c.fechaProceso, false),
            QString::number(c.sesion),
            c.usuario,
            c.usuarioSap,
            c.validacion ? QStringLiteral("Validación") : QStringLiteral("Generación"),
            resultadoDe(c),
            conTotales ? QString::number(c.totales->documentos) : QString(),
            conTotales ? QString::number(c.totales->lineas) : QString(),
            conTotales ? importe(c.totales->debitos) : QString(),
            conTotales ? importe(c.totales->creditos) : QString(),
            entregaDe(c),
            FechaDeDiario(c.fin, true),
            c.cabecera.isEmpty() ? QString() : c.cabecera + QStringLiteral(", ") + c.detalle};
}

} // namespace

// Only the first 19 characters are parsed, so "2024-03-05 14:07:09.250" is read without its
// fraction. Text that doesn't fit the pattern, such as a date with no time or an empty string,
// comes back unchanged instead of raising an error.
QString FechaDeDiario(const QString& stored, bool conHora) {
    const QDateTime at =
        QDateTime::fromString(stored.left(19), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    if (!at.isValid())
        return stored;
    const TDateTime value = EncodeDate(at.date().year(), at.date().month(), at.date().day()) +
                            EncodeTime(at.time().hour(), at.time().minute(), at.time().second(), 0);
    return conHora ? FormatDateTime(QStringLiteral("ddddd hh:nn"), value) : DateToStr(value);
}

THistorialCorridas::THistorialCorridas(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("TbsHistorial"));
    setWindowTitle(QStringLiteral("Corridas anteriores"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    LblTitulo = new QLabel(this);
    layout->addWidget(LblTitulo);
    TblCorridas = new QTableWidget(this);
    TblCorridas->setObjectName(QStringLiteral("TblCorridas"));
    TblCorridas->setColumnCount(static_cast<int>(kColumnas.size()));
    TblCorridas->setHorizontalHeaderLabels(kColumnas);
    TblCorridas->setEditTriggers(QAbstractItemView::NoEditTriggers);
    TblCorridas->setSelectionBehavior(QAbstractItemView::SelectRows);
    TblCorridas->setSelectionMode(QAbstractItemView::SingleSelection);
    TblCorridas->setTabKeyNavigation(false);
    TblCorridas->verticalHeader()->setVisible(false);
    layout->addWidget(TblCorridas, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    btnArchivosCorrida = new QPushButton(QStringLiteral("Ver arch&ivos de la corrida"), this);
    btnArchivosCorrida->setObjectName(QStringLiteral("btnArchivosCorrida"));
    btnErroresCorrida = new QPushButton(QStringLiteral("Ver errores de la corri&da"), this);
    btnErroresCorrida->setObjectName(QStringLiteral("btnErroresCorrida"));
    btnVolver = new QPushButton(QStringLiteral("Vo&lver a la lista"), this);
    btnVolver->setObjectName(QStringLiteral("btnVolver"));
    for (QPushButton* b : {btnArchivosCorrida, btnErroresCorrida, btnVolver})
        buttons->addWidget(b);
    layout->addLayout(buttons);
    connect(btnArchivosCorrida, &QPushButton::clicked, this, &THistorialCorridas::VerArchivos);
    connect(btnErroresCorrida, &QPushButton::clicked, this, &THistorialCorridas::VerErrores);
    connect(btnVolver, &QPushButton::clicked, this, &THistorialCorridas::Volver);
    connect(TblCorridas, &QTableWidget::itemSelectionChanged, this,
            [this] { seleccionCambiada(); });
    // Nothing is selected yet, so this starts both run buttons disabled.
    seleccionCambiada();
}

void THistorialCorridas::Mostrar(int empresa, const QList<CorridaHistorial>& corridas) {
    // Stored before the table is touched, because selection changes during the refill look runs up
    // in this list.
    m_corridas = corridas;
    LblTitulo->setText(QStringLiteral("Corridas de la empresa %1, la más reciente primero: %2")
                           .arg(empresa)
                           .arg(corridas.size()));
    TblCorridas->clearContents();
    TblCorridas->setRowCount(static_cast<int>(corridas.size()));
    for (int r = 0; r < corridas.size(); ++r) {
        const QStringList cells = celdasDe(corridas[r]);
        for (int c = 0; c < cells.size(); ++c)
            TblCorridas->setItem(r, c, new QTableWidgetItem(cells[c]));
    }
    TblCorridas->resizeColumnsToContents();
    // With an empty list no row is selected, and the call just disables the buttons.
    Seleccionar(0);
}

// The pointer refers into m_corridas, so it must not be kept past the next Mostrar, which replaces
// the list. The selection is tested as well as the current row, since a row can stay current after
// being deselected.
const CorridaHistorial* THistorialCorridas::Seleccionada() const {
    const int row = TblCorridas->currentRow();
    return row >= 0 && row < m_corridas.size() && !TblCorridas->selectedItems().isEmpty()
               ? &m_corridas[row]
               : nullptr;
}

void THistorialCorridas::Seleccionar(int row) {
    if (row >= 0 && row < TblCorridas->rowCount())
        TblCorridas->selectRow(row);
    // Called directly because selecting a row that is already selected emits no signal, though the
    // run behind it may be new.
    seleccionCambiada();
}

void THistorialCorridas::seleccionCambiada() {
    const CorridaHistorial* c = Seleccionada();
    // Same condition as the form's abrirArchivosDeCorrida, which returns without opening anything
    // when the header name is empty. The error report needs only a selected run, so validations
    // qualify too.
    btnArchivosCorrida->setEnabled(c && !c->cabecera.isEmpty());
    btnErroresCorrida->setEnabled(c != nullptr);
}

} // namespace qv
