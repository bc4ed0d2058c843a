/*
 * Builds the process form and answers its events: the clerk gives a date and a user, lists the
 * interface records, validates or generates them, and reads the result or earlier runs. The
 * records belong to the data module and get this form's connection in FormCreate. A query through
 * QSDBQbe1 takes its parameters from the form, and the dataset's state changes then refresh the
 * count, the filter text and the totals. Another date or company closes the list. A finished run
 * is shown in the result panel, which the next listing hides again.
 */
#include "frmvorpane.h"

#include "client/pluginidentity.h"
#include "dtmvorpane.h"
#include "framework/applicationobject.h"
#include "framework/dbgrid.h"
#include "framework/gauge.h"
#include "framework/hostparameters.h"
#include "framework/messagedisplay.h"
#include "framework/qsdbqbe.h"
#include "framework/qsfecha.h"
#include "framework/sessionglobals.h"
#include "gnlibre/dtmgnlibre.h"
#include "historialcorridas.h"
#include "modules.h"
#include "monitor/estproc.h"
#include "platform/datepatterns.h"
#include "platform/error.h"
#include "platform/filesystem.h"
#include "platform/numberpatterns.h"
#include "platform/pathtext.h"
#include "platform/pelmarpaths.h"
#include "platform/systemerror.h"
#include "platform/text.h"
#include "run/runchecks.h"
#include "thliquidador.h"
#include "transfer/filetransfer.h"
#include "visorinterfaz.h"

#include <QApplication>
#include <QComboBox>
#include <QDesktopServices>
#include <QEvent>
#include <QFile>
#include <QFocusEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QTableWidget>
#include <QUrl>
#include <QVBoxLayout>

namespace qv {
namespace {

// True for the two reasons that do not mean a move to another control: the window lost its
// activation, as when a message box opens, or a popup took the focus. Tab and mouse clicks give
// false, so the date is checked for them.
bool focoVuelve(Qt::FocusReason reason) {
    return reason == Qt::ActiveWindowFocusReason || reason == Qt::PopupFocusReason;
}

// Every column fits its title and values. The amount and its nature come right after the
// document, where a window of a laptop's width still shows them.
QList<TColumn> gridColumns() {
    QList<TColumn> columns;
    for (const char* field :
         {"FEC_PROC", "FEC_DOCU", "IDE_DOCU", "VAL_TRAN", "NAT_TRAN", "COD_CONC", "TIP_REGI",
          "CLA_CONT", "COD_CUEN", "COD_CCOS", "COD_UNEG", "TIP_CONT", "TIP_MANO", "NIT_TERC"})
        columns.append({QString::fromLatin1(field), -1, {}});
    return columns;
}

} // namespace

TFrmVorpane::TFrmVorpane(QWidget* parent) : TFrmFormaProcesos(parent) {
    setObjectName(QStringLiteral("FrmVorpane"));
    setWindowTitle(
        QStringLiteral("GESTION ADMON REC HUMANOS - Nómina - Generación Interfaz Pelmar /Sap"));
    Titulo = QStringLiteral("Generación Interfaz Pelmar SAP");
    // Set before buildControls, which hands it to the grid as its settings name.
    NombreForma = QStringLiteral("FrmVorpane");
    // The connection gets its identity, and the controls are built, before FormCreate runs: that
    // method passes the connection to the datasets and binds DBGrid1.
    DCOMCnction.ServerGUID = ServerGuid();
    DCOMCnction.ServerName = ServerName();
    buildControls();
    resize(666, 504);
    // This class's own, named: a constructor reaches no override of a derived form anyway.
    TFrmVorpane::FormCreate();
}

void TFrmVorpane::buildControls() {
    auto* content = new QVBoxLayout(PnlContenido);
    content->setContentsMargins(0, 0, 0, 0);
    content->setSpacing(6);

    auto* criteria = new QHBoxLayout;
    Label2 = new QLabel(QStringLiteral("&Fecha Proceso"), PnlContenido);
    EdtFecProc = new QLineEdit(PnlContenido);
    EdtFecProc->setObjectName(QStringLiteral("EdtFecProc"));
    EdtFecProc->setFixedWidth(96);
    // The form filters its controls' events itself: Qt drops the filter with the form, and
    // while the base form is destroyed the calls reach the base's eventFilter, not this one.
    EdtFecProc->installEventFilter(this);
    // The buddy takes the focus when the label's mnemonic is pressed, here Alt+F.
    Label2->setBuddy(EdtFecProc);
    QsFecProc = new TQsFecha(PnlContenido);
    QsFecProc->setObjectName(QStringLiteral("QsFecProc"));
    QsFecProc->SetCampoFecha(EdtFecProc);
    // m_context is the connection's context object: once it is destroyed Qt drops the connection,
    // and the lambda with its captured form pointer is no longer called.
    connect(QsFecProc, &TQsFecha::OnClick, &m_context, [this] { QsFecProcClick(); });
    connect(EdtFecProc, &QLineEdit::returnPressed, &m_context, [this] {
        // Qt's signal dispatch must not be crossed by an exception, so a malformed date or a
        // failed query is shown here.
        try {
            EdtFecProcReturn();
        } catch (const std::exception& e) {
            ShowException(e, this);
        }
    });
    Label1 = new QLabel(QStringLiteral("&Usuario Autorizado"), PnlContenido);
    EdtUsuario = new QLineEdit(PnlContenido);
    EdtUsuario->setObjectName(QStringLiteral("EdtUsuario"));
    EdtUsuario->setFixedWidth(120);
    connect(EdtUsuario, &QLineEdit::returnPressed, &m_context, [this] {
        try {
            QSDBQbe1->Click();
        } catch (const std::exception& e) {
            ShowException(e, this);
        }
    });
    Label1->setBuddy(EdtUsuario);
    lblQBEGrid = new QLabel(QStringLiteral("Nro. Registros: 0"), PnlContenido);
    lblQBEGrid->setObjectName(QStringLiteral("lblQBEGrid"));
    criteria->addWidget(Label2);
    criteria->addWidget(EdtFecProc);
    criteria->addWidget(QsFecProc);
    criteria->addSpacing(16);
    criteria->addWidget(Label1);
    criteria->addWidget(EdtUsuario);
    criteria->addStretch(1);
    criteria->addWidget(lblQBEGrid);
    content->addLayout(criteria);

    lblFiltro = new QLabel(PnlContenido);
    lblFiltro->setObjectName(QStringLiteral("lblFiltro"));
    lblFiltro->setVisible(false);
    content->addWidget(lblFiltro);

    PgeProceso = new QStackedWidget(PnlContenido);
    PgeProceso->setObjectName(QStringLiteral("PgeProceso"));
    // eventFilter follows the pages' size to keep btnActualizar centred.
    PgeProceso->installEventFilter(this);
    ts1 = new QWidget(PgeProceso);
    ts1->setObjectName(QStringLiteral("ts1"));
    ts1->setWindowTitle(QStringLiteral("Empleados a procesar"));
    auto* listLayout = new QVBoxLayout(ts1);
    listLayout->setContentsMargins(0, 0, 0, 0);
    DBGrid1 = new TDBGrid(ts1);
    DBGrid1->setObjectName(QStringLiteral("DBGrid1"));
    DBGrid1->SetColumns(gridColumns());
    DBGrid1->SetSettingsName(NombreForma);
    DBGrid1->setTabKeyNavigation(false); // Tab leaves the grid: the arrows move in it
    listLayout->addWidget(DBGrid1);
    lblTotales = new QLabel(ts1);
    lblTotales->setObjectName(QStringLiteral("lblTotales"));
    lblTotales->setTextInteractionFlags(Qt::TextSelectableByMouse);
    listLayout->addWidget(lblTotales);
    // The first page added to a QStackedWidget becomes its current one, so the form opens on the
    // list.
    PgeProceso->addWidget(ts1);
    buildProgressPage();
    buildHistoryPage();
    content->addWidget(PgeProceso, 1);
    buildResultPanel();
    content->addWidget(GrpResultado);

    buildButtonRow();

    // The chain names controls of the progress page, the history page, the result panel and the
    // button row, so it can be set only after those are built.
    ordenDeTabulacion();
    EdtFecProc->setFocus();
    connect(&DtsFrm, &TDataSource::OnStateChange, &m_context, [this] { DtsFrmStateChange(); });
    // Another date closes the list: a run only ever generates what the clerk sees listed.
    connect(EdtFecProc, &QLineEdit::textChanged, &m_context, [this] { cerrarRegistros(); });
    QSDBQbe1->SQLUpperCase = true;
    QSDBQbe1->ExcluirCampos = QStringLiteral("FEC_PROC");
    connect(QSDBQbe1, &TQSDBQbe::OnSetupParametros, &m_context,
            [this] { QSDBQbe1SetupParametros(); });
}

// The form's buttons beside the base form's "Aceptar".
void TFrmVorpane::buildButtonRow() {
    btnErrores = new QPushButton(QStringLiteral("&Errores"), PnlOkCancel);
    btnErrores->setObjectName(QStringLiteral("btnErrores"));
    // Starts disabled, and QSDBQbe1SetupParametros disables it again at each new listing.
    btnErrores->setEnabled(false);
    OnClickShowingErrors(btnErrores, this, [this] { btnErroresClick(); });
    PnlOkCancelLayout->insertWidget(PnlOkCancelLayout->indexOf(BitBtnAcepta), btnErrores);
    btnValidar = new QPushButton(QStringLiteral("&Validar"), PnlOkCancel);
    btnValidar->setObjectName(QStringLiteral("btnValidar"));
    btnValidar->setToolTip(QStringLiteral(
        "Revisa los documentos en el servidor sin escribir ni entregar ningún archivo"));
    OnClickShowingErrors(btnValidar, this, [this] { btnValidarClick(); });
    PnlOkCancelLayout->insertWidget(PnlOkCancelLayout->indexOf(BitBtnAcepta), btnValidar);
    btnHistorial = new QPushButton(QStringLiteral("Hi&storial"), PnlOkCancel);
    btnHistorial->setObjectName(QStringLiteral("btnHistorial"));
    btnHistorial->setToolTip(QStringLiteral("Las corridas anteriores de la empresa"));
    OnClickShowingErrors(btnHistorial, this, [this] { btnHistorialClick(); });
    // The insertions go just before a named button, which leaves the row as Historial, Errores,
    // Validar, Aceptar. ordenDeTabulacion follows the same order, so a change here needs one
    // there.
    PnlOkCancelLayout->insertWidget(PnlOkCancelLayout->indexOf(btnErrores), btnHistorial);
}

void TFrmVorpane::buildHistoryPage() {
    // The history page asks for things by signal: Volver brings the list back to the front, and
    // the other two open the files or the errors of a run. Those two can fail, so their lambdas
    // show the exception instead of letting it into Qt.
    TbsHistorial = new THistorialCorridas(PgeProceso);
    PgeProceso->addWidget(TbsHistorial);
    connect(TbsHistorial, &THistorialCorridas::Volver, &m_context,
            [this] { PgeProceso->setCurrentWidget(ts1); });
    connect(TbsHistorial, &THistorialCorridas::VerArchivos, &m_context, [this] {
        try {
            abrirArchivosDeCorrida();
        } catch (const std::exception& e) {
            ShowException(e, this);
        }
    });
    connect(TbsHistorial, &THistorialCorridas::VerErrores, &m_context, [this] {
        try {
            abrirErroresDeCorrida();
        } catch (const std::exception& e) {
            ShowException(e, this);
        }
    });
}

void TFrmVorpane::buildProgressPage() {
    TbsProgreso = new QWidget(PgeProceso);
    TbsProgreso->setObjectName(QStringLiteral("TbsProgreso"));
    TbsProgreso->setWindowTitle(QStringLiteral("Estadísticas del proceso"));
    grp1 = new QGroupBox(TbsProgreso);
    grp1->setObjectName(QStringLiteral("grp1"));
    // TbsProgreso has no layout: its children keep the positions given here whatever the page's
    // size.
    grp1->setGeometry(16, 16, 620, 150);
    auto* grid = new QGridLayout(grp1);
    GgePorProc = new TGauge(grp1);
    GgePorProc->setObjectName(QStringLiteral("GgePorProc"));
    GgePorProc->SetMaxValue(0);
    GgePorProc->SetForeColor(0x00FF00); // lime
    GgePorProc->setMinimumHeight(24);
    Label5 = new QLabel(QStringLiteral("Último Empleado Liquidado:"), grp1);
    LblNomEmpl = new QLabel(QStringLiteral("Último Empleado"), grp1);
    LblNomEmpl->setObjectName(QStringLiteral("LblNomEmpl"));
    Label7 = new QLabel(QStringLiteral("Tiempo Transcurrido:"), grp1);
    LblEllapsed = new QLabel(grp1);
    LblEllapsed->setObjectName(QStringLiteral("LblEllapsed"));
    LblItemActual = new QLabel(QStringLiteral("0 de 0"), grp1);
    LblItemActual->setObjectName(QStringLiteral("LblItemActual"));
    LblItemActual->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    grid->addWidget(GgePorProc, 0, 0, 1, 3);
    grid->addWidget(Label5, 1, 0);
    grid->addWidget(LblNomEmpl, 1, 1, 1, 2);
    grid->addWidget(Label7, 2, 0);
    grid->addWidget(LblEllapsed, 2, 1);
    grid->addWidget(LblItemActual, 2, 2);
    grid->setColumnStretch(1, 1);

    LblSubProc = new QLabel(QStringLiteral("..."), TbsProgreso);
    LblSubProc->setObjectName(QStringLiteral("LblSubProc"));
    LblSubProc->setGeometry(16, 176, 620, 20);
    btnActualizar = new QPushButton(QStringLiteral("Ac&tualizar"), TbsProgreso);
    btnActualizar->setObjectName(QStringLiteral("btnActualizar"));
    // The x of 0 is provisional: PgeProcesoResize centres the button at the page's next resize and
    // keeps this y.
    btnActualizar->setGeometry(0, 210, 96, 28);
    PgeProceso->addWidget(TbsProgreso);
    OnClickShowingErrors(btnActualizar, this, [this] { btnActualizarClick(); });
}

void TFrmVorpane::buildResultPanel() {
    GrpResultado = new QGroupBox(PnlContenido);
    GrpResultado->setObjectName(QStringLiteral("GrpResultado"));
    GrpResultado->setVisible(false);
    auto* grid = new QGridLayout(GrpResultado);
    // Makes a value label with an object name by which it can be found, and lets the mouse select
    // its text so that figures can be copied.
    const auto value = [this](const char* name) {
        auto* label = new QLabel(GrpResultado);
        label->setObjectName(QString::fromLatin1(name));
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        return label;
    };
    const auto caption = [this](const QString& text) { return new QLabel(text, GrpResultado); };
    // Left empty because the wording depends on the run: MostrarResultado writes one caption for a
    // validation and another for a generation.
    LblDocumentosTitulo = caption(QString());
    LblDocumentos = value("LblDocumentos");
    LblRechazados = value("LblRechazados");
    LblLineas = value("LblLineas");
    LblDebitos = value("LblDebitos");
    LblCreditos = value("LblCreditos");
    LblFechaResultado = value("LblFechaResultado");
    LblSesionResultado = value("LblSesionResultado");
    LblUsuarioSapResultado = value("LblUsuarioSapResultado");
    LblArchivos = value("LblArchivos");
    LblArchivos->setWordWrap(true);
    LblAvisoResultado = value("LblAvisoResultado");
    LblAvisoResultado->setWordWrap(true);
    // The grid is three caption and value pairs wide, six columns; the file list, the notice and
    // the button row span all of them.
    grid->addWidget(LblDocumentosTitulo, 0, 0);
    grid->addWidget(LblDocumentos, 0, 1);
    grid->addWidget(caption(QStringLiteral("Rechazados:")), 0, 2);
    grid->addWidget(LblRechazados, 0, 3);
    grid->addWidget(caption(QStringLiteral("Líneas:")), 0, 4);
    grid->addWidget(LblLineas, 0, 5);
    grid->addWidget(caption(QStringLiteral("Total débitos:")), 1, 0);
    grid->addWidget(LblDebitos, 1, 1);
    grid->addWidget(caption(QStringLiteral("Total créditos:")), 1, 2);
    grid->addWidget(LblCreditos, 1, 3);
    grid->addWidget(caption(QStringLiteral("Fecha de proceso:")), 2, 0);
    grid->addWidget(LblFechaResultado, 2, 1);
    grid->addWidget(caption(QStringLiteral("Sesión:")), 2, 2);
    grid->addWidget(LblSesionResultado, 2, 3);
    grid->addWidget(caption(QStringLiteral("Usuario SAP:")), 2, 4);
    grid->addWidget(LblUsuarioSapResultado, 2, 5);
    grid->addWidget(LblArchivos, 3, 0, 1, 6);
    grid->addWidget(LblAvisoResultado, 4, 0, 1, 6);
    // The value columns share the spare width, while the captions stay as wide as their text.
    grid->setColumnStretch(1, 1);
    grid->setColumnStretch(3, 1);
    grid->setColumnStretch(5, 1);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    const auto button = [&](const QString& text, const char* name) {
        auto* b = new QPushButton(text, GrpResultado);
        b->setObjectName(QString::fromLatin1(name));
        buttons->addWidget(b);
        return b;
    };
    btnAbrirCarpeta = button(QStringLiteral("Abrir car&peta"), "btnAbrirCarpeta");
    btnVerErrores = button(QStringLiteral("Ver err&ores"), "btnVerErrores");
    btnVerArchivo = button(QStringLiteral("Ver arc&hivo"), "btnVerArchivo");
    grid->addLayout(buttons, 5, 0, 1, 6);
    OnClickShowingErrors(btnAbrirCarpeta, this, [this] { btnAbrirCarpetaClick(); });
    // The same handler as btnErrores in the bottom row, so both buttons give the same report.
    OnClickShowingErrors(btnVerErrores, this, [this] { btnErroresClick(); });
    OnClickShowingErrors(btnVerArchivo, this, [this] { btnVerArchivoClick(); });
}

// Tab in reading order: the company, the inputs, the page shown, the panel's buttons, then the
// buttons of the bottom row; hidden ones are passed over.
void TFrmVorpane::ordenDeTabulacion() {
    QList<QWidget*> chain = {cmbEmpresa,
                             EdtFecProc,
                             QsFecProc,
                             EdtUsuario,
                             DBGrid1,
                             btnActualizar,
                             TbsHistorial->TblCorridas,
                             TbsHistorial->btnArchivosCorrida,
                             TbsHistorial->btnErroresCorrida,
                             TbsHistorial->btnVolver,
                             btnAbrirCarpeta,
                             btnVerErrores,
                             btnVerArchivo};
    // These buttons belong to QSDBQbe1 and have no members here, so they are looked up; taking
    // direct children leaves out buttons nested deeper in it.
    for (QPushButton* b : QSDBQbe1->findChildren<QPushButton*>(Qt::FindDirectChildrenOnly))
        chain << b;
    chain << btnHistorial << btnErrores << btnValidar << BitBtnAcepta;
    // setTabOrder links one pair at a time, so the pairs go front to back with the second of one
    // as the first of the next; another order would break links already made.
    for (qsizetype i = 1; i < chain.size(); ++i)
        setTabOrder(chain[i - 1], chain[i]);
}

// Hosts show the form inside their own window, where the keyboard would otherwise go to the
// first control of the window's tab chain, the company selector.
void TFrmVorpane::showEvent(QShowEvent* event) {
    TFrmFormaProcesos::showEvent(event);
    // Only the first showing moves the focus. Later ones, as after the window was hidden, leave it
    // where the clerk had it.
    if (m_shown)
        return;
    m_shown = true;
    EdtFecProc->setFocus(Qt::OtherFocusReason);
}

// Watches without consuming: after its own work, the event goes on to the base filter, whose
// answer is returned.
bool TFrmVorpane::eventFilter(QObject* watched, QEvent* event) {
    if (watched == PgeProceso && event->type() == QEvent::Resize)
        PgeProcesoResize();
    // Focus that goes to a message box (the date's own, after Enter) or a menu comes back:
    // only leaving the field for another control checks it.
    if (watched == EdtFecProc && event->type() == QEvent::FocusOut &&
        !focoVuelve(static_cast<QFocusEvent*>(event)->reason())) {
        // EdtFecProcExit throws on a malformed date, and an exception must not leave an event
        // handler, so the message is shown here.
        try {
            EdtFecProcExit();
        } catch (const std::exception& e) {
            ShowException(e, this);
        }
    }
    return TFrmFormaProcesos::eventFilter(watched, event);
}

void TFrmVorpane::FormCreate() {
    // The data modules have to exist before the form: PluginSession's createModules makes
    // DtmGnLibre and DtmVorpane first.
    TDtmVorpane& records = RequireDtmVorpane();
    // Comes before the grid, the query bar and the data source can lead to an opening, since the
    // datasets read from the server through this connection.
    records.SetConnection(&DCOMCnction);
    QSDBQbe1->SetDataSet(&records.QryNmSapMc);
    DtsFrm.SetDataSet(&records.QryNmSapMc);
    gStNombProg = QStringLiteral("QVorpane");
    ForceDirectories(PelmarPath(QStringLiteral("Bruk/nm/wrk")), true);
    TFrmFormaProcesos::FormCreate();
    TDtmGnLibre& lib = RequireDtmGnLibre();
    // The library module keeps its own copies of the user, program and company. The company copy
    // has to follow later changes, which cmbEmpresaChange sees to.
    lib.gStCodUsua = gStCodiUsua;
    lib.gStCodProg = gStNombProg;
    lib.gStTituloRpt = QStringLiteral("Reporte de Errores");
    lib.gStRptDefinicion = QString();
    lib.gSmCodigoEmpresa = Application().CodigoEmpresa();
    DBGrid1->SetDataSource(&DtsFrm);
}

void TFrmVorpane::QsFecProcClick() {
    const QString chosen = QsFecProc->Fecha();
    // "Unknown" is no date, so the field keeps what it had. Any other text replaces it, and if it
    // differs the field's textChanged closes the list.
    if (chosen != QLatin1String("Unknown"))
        EdtFecProc->setText(chosen);
}

void TFrmVorpane::EdtFecProcReturn() {
    // Throws on a malformed date, which skips the query below; the returnPressed lambda shows the
    // message.
    EdtFecProcExit();
    QSDBQbe1->Click();
}

void TFrmVorpane::EdtFecProcExit() {
    // Just whether the text parses matters here, so the value is dropped. An empty field passes,
    // letting the clerk leave it blank while moving about; verificarEntradas reports to the run
    // check whether the date could be read.
    TDateTime unused = 0;
    if (!EdtFecProc->text().isEmpty() && !TryStrToDateTime(EdtFecProc->text(), unused))
        throw Exception(QStringLiteral("Formato de Fecha Invalido!!!"));
}

void TFrmVorpane::QSDBQbe1SetupParametros() {
    // A new listing: the panel's run, and the report of its errors, are no longer what the
    // clerk sees.
    OcultarResultado();
    btnErrores->setEnabled(false);
    TClientDataSet& records = RequireDtmVorpane().QryNmSapMc;
    records.Params()
        .ParamByName(QStringLiteral("P_COD_EMPR"))
        .SetAsSmallInt(Application().CodigoEmpresa());
    // A blank or unreadable field sends date 0 rather than raising an error. The reset after a
    // failed parse keeps anything left in the variable from going out as a date.
    TDateTime date = 0;
    if (!TrimControl(EdtFecProc->text()).isEmpty() && !TryStrToDate(EdtFecProc->text(), date))
        date = 0;
    // btnErroresClick reads this parameter back as the date of the listing, so it serves beyond
    // the query itself.
    records.Params().ParamByName(QStringLiteral("P_FEC_PROC")).SetAsDateTime(date);
}

namespace {

// Whole hundredths keep the sums free of binary fractions, so that debits and credits can be
// compared exactly.
struct Sumas {
    qint64 debitos = 0; ///< hundredths
    qint64 creditos = 0;
};

// The listed records' amounts by the nature of their key.
Sumas sumasPorNaturaleza(const TClientDataSet& records) {
    Sumas sumas;
    const int v = records.Fields().IndexOf(QStringLiteral("VAL_TRAN"));
    const int n = records.Fields().IndexOf(QStringLiteral("NAT_TRAN"));
    // A dataset without the amount or the nature field gives zero sums, not an error.
    if (v < 0 || n < 0)
        return sumas;
    // Natures are few: each distinct text is read once, by its number in the records.
    enum : char { kUnread, kNone, kDebit, kCredit };
    // Indexed by text number; kUnread marks a number passed over so far, which differs from kNone,
    // a text read and found to be neither nature.
    std::vector<char> natures;
    for (int r = 0; r < records.VisibleRecordCount(); ++r) {
        const std::optional<uint32_t> number = records.VisibleTextNumber(r, n);
        char nature = kUnread;
        if (number && *number < natures.size())
            nature = natures[*number];
        // Reached for a number beyond the table, for one not read yet, and for a record without a
        // number, whose text is therefore read afresh. Case and outer blanks do not count: " d "
        // is a debit.
        if (nature == kUnread) {
            const QString text = records.VisibleValue(r, n).toString().trimmed().toUpper();
            nature = text == QLatin1String("D")   ? kDebit
                     : text == QLatin1String("C") ? kCredit
                                                  : kNone;
            if (number) {
                // Numbers may arrive in any order. If 5 comes first the table grows to six
                // entries, and 0 to 4 stay kUnread until a record brings them.
                if (*number >= natures.size())
                    natures.resize(*number + 1, kUnread);
                natures[*number] = nature;
            }
        }
        // Each amount is rounded to hundredths before it is added: 19.99 times 100 comes out just
        // under 1999 in a double, and cutting it off would lose one. Records of neither nature add
        // nothing.
        if (nature == kDebit)
            sumas.debitos += qRound64(records.VisibleValue(r, v).toDouble() * 100);
        else if (nature == kCredit)
            sumas.creditos += qRound64(records.VisibleValue(r, v).toDouble() * 100);
    }
    return sumas;
}

} // namespace

// The footer of the list: an unbalanced date shows before Accept.
void TFrmVorpane::MostrarTotales(const TClientDataSet& records) {
    // A closed or empty list has no totals, so the footer goes blank instead of showing zeros.
    if (!records.Active() || records.IsEmpty()) {
        lblTotales->clear();
        return;
    }
    const Sumas s = sumasPorNaturaleza(records);
    const QString importe = QStringLiteral("#,##0.00");
    // Goes back from hundredths to units for display, 123456 becoming 1234.56 before the format is
    // applied; the sums themselves stay whole.
    const auto texto = [&importe](qint64 cents) {
        return FormatFloat(importe, static_cast<double>(cents) / 100);
    };
    lblTotales->setText(
        QStringLiteral("Débitos: %1    Créditos: %2    Diferencia: %3")
            .arg(texto(s.debitos), texto(s.creditos), texto(s.debitos - s.creditos)));
    // Both sides are integers, so a difference of a single hundredth turns the footer red, and
    // equal sums take the colour off again.
    lblTotales->setStyleSheet(s.debitos == s.creditos ? QString()
                                                      : QStringLiteral("color: #b00000;"));
}

void TFrmVorpane::DtsFrmStateChange() {
    // The count starts from zero and is replaced below only for an open list with records, so
    // closing the list is enough to reset it.
    lblQBEGrid->setText(QStringLiteral("Nro. Registros: 0"));
    const bool filtrado = QSDBQbe1->TieneCriterios();
    lblFiltro->setText(filtrado
                           ? QStringLiteral("Filtro activo: ") + QSDBQbe1->DescripcionCriterios()
                           : QString());
    lblFiltro->setVisible(filtrado);
    // Without the module there are no records to read; the zero count and the filter text set
    // above stand.
    if (!DtmVorpane)
        return;
    const TClientDataSet& records = DtmVorpane->QryNmSapMc;
    MostrarTotales(records);
    if (records.Active() && !records.IsEmpty())
        lblQBEGrid->setText(QStringLiteral("Nro. Registros: ") +
                            QString::number(records.RecordCount()));
}

void TFrmVorpane::PgeProcesoResize() {
    // Half the page less half the button: a page 640 wide and the button's 96 give 320 - 48 = 272.
    const int left = PgeProceso->width() / 2 - btnActualizar->width() / 2;
    btnActualizar->move(left, btnActualizar->y());
}

void TFrmVorpane::cmbEmpresaChange() {
    // The base handler goes first, so the company code copied below is the one it leaves in the
    // application object.
    TFrmFormaProcesos::cmbEmpresaChange();
    m_progressTabVisible = false; // the progress page has no tab to show
    if (DtmGnLibre)
        DtmGnLibre->gSmCodigoEmpresa = Application().CodigoEmpresa();
    cerrarRegistros(); // the other company's list is not this one's
}

void TFrmVorpane::cerrarRegistros() {
    // The date field calls this at each change of its text; the Active test makes the first
    // keystroke close the list and the following ones do nothing.
    if (DtmVorpane && DtmVorpane->QryNmSapMc.Active())
        DtmVorpane->QryNmSapMc.Close();
}

void TFrmVorpane::verificarEntradas() {
    TDateTime date = 0;
    // The rules for the user and the date live in CheckRunInputs, which is told whether the date
    // could be read, not its value. Its refusal is turned into the Exception type the form uses
    // for its messages.
    try {
        run::CheckRunInputs(EdtUsuario->text().toStdString(),
                            TryStrToDateTime(EdtFecProc->text(), date));
    } catch (const run::RunRefused& refused) {
        throw Exception(QString::fromStdString(refused.what()));
    }
}

void TFrmVorpane::VerificarDatos() {
    // Goes first, so a refused user or date costs no query to the server.
    verificarEntradas();
    TClientDataSet& parameters = RequireDtmVorpane().QryGnPakac;
    // Read afresh for every run: the folder may have changed on the server since the last.
    RequireDtmGnLibre().ReConsultar(parameters, {Variant::FromInt16(Application().CodigoEmpresa())},
                                    true);
    // With no parameter row this stays empty and is still passed on: CheckDeliveryRow decides
    // about a company that has none. ARC_PHAT is converted as a file name, in the file system's
    // encoding, while USA_RFTP goes as UTF-8.
    std::optional<run::DeliveryRow> row;
    if (!parameters.IsEmpty())
        row = run::DeliveryRow{
            QFile::encodeName(parameters.FieldByName(QStringLiteral("ARC_PHAT")).AsString())
                .toStdString(),
            parameters.FieldByName(QStringLiteral("USA_RFTP")).AsString().toStdString()};
    try {
        // A refusal is thrown before the assignment, so m_destino then keeps its earlier value.
        m_destino = run::CheckDeliveryRow(row);
    } catch (const run::RunRefused& refused) {
        throw Exception(QString::fromStdString(refused.what()));
    }
}

void TFrmVorpane::btnActualizarClick() {
    ActualizarEstado(DCOMCnction, Application().CodigoEmpresa(), gInSessionID, GgePorProc,
                     LblNomEmpl, LblEllapsed, LblItemActual, gDtHorInic);
}

void TFrmVorpane::btnErroresClick() {
    TDtmGnLibre& lib = RequireDtmGnLibre();
    // The date of the last listing, the one a run generates: the field may hold another by now.
    const TDateTime listed = RequireDtmVorpane()
                                 .QryNmSapMc.Params()
                                 .ParamByName(QStringLiteral("P_FEC_PROC"))
                                 .AsDateTime();
    uint16_t year = 0, month = 0, day = 0;
    // A listing date of 0 stands for no date, and today's then goes into the report's file name.
    DecodeDate(listed != 0 ? listed : Date(), year, month, day);
    lib.RptErrores.setPdfFileName(ErrorReportPdfFileName(Application().CodigoEmpresa(),
                                                         QDate(year, month, day), gInSessionID));
    lib.GenerarRptError(gInSessionID, QryGnEmpre, false);
}

QString TFrmVorpane::TextoErrores() {
    // Called through Qt's meta-calls, which no exception may cross (the server may be gone).
    try {
        return RequireDtmGnLibre().LineasRptError(gInSessionID, QryGnEmpre).join(QLatin1Char('\n'));
    } catch (const std::exception& e) {
        // The caller gets a failure as text, in the place where the error lines would be.
        return QStringLiteral("No se pudieron leer los errores de la corrida: ") + MessageOf(e);
    }
}

QString TFrmVorpane::TextoResultado() const {
    // isHidden tells the panel's own state; isVisible would also be false while the window around
    // it is not shown, and the text would be lost.
    if (GrpResultado->isHidden())
        return {};
    // The values are read from the labels, so the text agrees with the screen. The captions are
    // written out again here and have to change together with those in buildResultPanel; the first
    // is read from its label because its wording varies.
    const std::pair<QString, const QLabel*> fields[] = {
        {LblDocumentosTitulo->text(), LblDocumentos},
        {QStringLiteral("Rechazados:"), LblRechazados},
        {QStringLiteral("Líneas:"), LblLineas},
        {QStringLiteral("Total débitos:"), LblDebitos},
        {QStringLiteral("Total créditos:"), LblCreditos},
        {QStringLiteral("Fecha de proceso:"), LblFechaResultado},
        {QStringLiteral("Sesión:"), LblSesionResultado},
        {QStringLiteral("Usuario SAP:"), LblUsuarioSapResultado},
    };
    QStringList lines = {GrpResultado->title()};
    for (const auto& [caption, value] : fields)
        lines << caption + QLatin1Char(' ') + value->text();
    lines << LblArchivos->text();
    if (!LblAvisoResultado->text().isEmpty())
        lines << LblAvisoResultado->text();
    return lines.join(QLatin1Char('\n'));
}

namespace {

// Through the desktop: its file manager for a folder, its viewer for a text file.
void abrir(const QString& path) {
    // fromLocalFile keeps a path with a "#" or "%" whole, where parsing it as a URL would cut or
    // decode it.
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(path)))
        throw Exception(QStringLiteral("No se pudo abrir ") + QuotedStr(path) +
                        QStringLiteral("."));
}

} // namespace

void TFrmVorpane::btnAbrirCarpetaClick() {
    // Without a folder the click does nothing.
    if (!m_carpetaResultado.isEmpty())
        abrir(m_carpetaResultado);
}

// Both files in a viewer of the window's own: no desktop program needed.
void TFrmVorpane::btnVerArchivoClick() {
    if (m_archivoResultado.isEmpty())
        return;
    auto* visor = new TFrmVisorInterfaz(m_archivoResultado, m_detalleResultado, this);
    // No pointer to the viewer is kept, so it has to delete itself on closing. Each click opens
    // another one.
    visor->setAttribute(Qt::WA_DeleteOnClose);
    visor->show();
}

QString TFrmVorpane::avisoDe(const Resultado& r) {
    QStringList avisos;
    // Split documents show as more parts than documents: 5 parts for 3 documents give the notice,
    // 3 for 3 do not. A validation writes no header file, so it is left out.
    if (!r.validacion && r.partes > r.documentos)
        avisos << QStringLiteral("Documentos divididos: la cabecera tiene %1 partes para %2 "
                                 "documentos (SAP admite hasta 999 líneas por documento).")
                      .arg(r.partes)
                      .arg(r.documentos);
    // The folder is taken from the first path and named once, then the bare file names follow;
    // this relies on the replaced files having gone to one folder.
    if (!r.reemplazados.isEmpty()) {
        QStringList nombres;
        for (const QString& anterior : r.reemplazados)
            nombres << ExtractFileName(anterior);
        avisos << QStringLiteral("El par anterior de esta fecha se movió a ") +
                      ExtractFilePath(r.reemplazados.first()) + QStringLiteral(": ") +
                      nombres.join(QStringLiteral(", "));
    }
    // One line per notice; with none the text is empty, and MostrarResultado hides the label.
    return avisos.join(QLatin1Char('\n'));
}

void TFrmVorpane::MostrarResultado(const Resultado& r) {
    GrpResultado->setTitle(r.validacion ? QStringLiteral("Resultado de la validación")
                                        : QStringLiteral("Resultado de la generación"));
    LblDocumentosTitulo->setText(r.validacion ? QStringLiteral("Documentos sin errores:")
                                              : QStringLiteral("Documentos escritos:"));
    const QString importe = QStringLiteral("#,##0.00");
    LblDocumentos->setText(QString::number(r.documentos));
    LblRechazados->setText(QString::number(r.rechazados));
    LblLineas->setText(QString::number(r.lineas));
    LblDebitos->setText(FormatFloat(importe, r.debitos));
    LblCreditos->setText(FormatFloat(importe, r.creditos));
    LblFechaResultado->setText(r.fecha);
    LblSesionResultado->setText(QString::number(r.sesion));
    LblUsuarioSapResultado->setText(r.usuarioSap);
    LblArchivos->setText(r.archivos);
    LblAvisoResultado->setText(avisoDe(r));
    LblAvisoResultado->setVisible(!LblAvisoResultado->text().isEmpty());
    // The panel's buttons work on these copies after the Resultado passed in is gone. An empty
    // folder or header path also disables its button below.
    m_carpetaResultado = r.carpeta;
    m_archivoResultado = r.cabecera;
    m_detalleResultado = r.detalle;
    btnAbrirCarpeta->setEnabled(!r.carpeta.isEmpty());
    btnVerArchivo->setEnabled(!r.cabecera.isEmpty());
    btnVerErrores->setEnabled(r.conErrores);
    // Shown last, once the labels, paths and buttons agree with this run.
    GrpResultado->setVisible(true);
}

void TFrmVorpane::OcultarResultado() {
    GrpResultado->setVisible(false);
    // The labels keep their old text, but TextoResultado gives nothing for a hidden panel, and
    // with the paths cleared the folder and file handlers have nothing to open.
    m_carpetaResultado.clear();
    m_archivoResultado.clear();
    m_detalleResultado.clear();
}

} // namespace qv
