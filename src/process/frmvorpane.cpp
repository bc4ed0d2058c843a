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
#include "modules.h"
#include "monitor/estproc.h"
#include "platform/datepatterns.h"
#include "platform/error.h"
#include "platform/filesystem.h"
#include "platform/pathtext.h"
#include "platform/pelmarpaths.h"
#include "platform/systemerror.h"
#include "platform/text.h"
#include "publicdelivery.h"
#include "thliquidador.h"
#include "transfer/filetransfer.h"

#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QEventLoop>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace qv {
namespace {

QList<TColumn> gridColumns() {
    return {{QStringLiteral("FEC_PROC"), -1, {}}, {QStringLiteral("FEC_DOCU"), 64, {}},
            {QStringLiteral("IDE_DOCU"), 64, {}}, {QStringLiteral("COD_CONC"), -1, {}},
            {QStringLiteral("TIP_REGI"), 64, {}}, {QStringLiteral("CLA_CONT"), 64, {}},
            {QStringLiteral("COD_CUEN"), 64, {}}, {QStringLiteral("COD_CCOS"), 64, {}},
            {QStringLiteral("COD_UNEG"), 64, {}}, {QStringLiteral("TIP_CONT"), 64, {}},
            {QStringLiteral("TIP_MANO"), 64, {}}, {QStringLiteral("NIT_TERC"), 64, {}},
            {QStringLiteral("VAL_TRAN"), -1, {}}, {QStringLiteral("NAT_TRAN"), 64, {}}};
}

TDtmVorpane& interfaceModule() {
    if (!DtmVorpane)
        throw Exception(QStringLiteral("El módulo de datos de la interfaz no existe"));
    return *DtmVorpane;
}

TDtmGnLibre& libraryModule() {
    if (!DtmGnLibre)
        throw Exception(QStringLiteral("El módulo de la librería general no existe"));
    return *DtmGnLibre;
}

} // namespace

TFrmVorpane::TFrmVorpane(QWidget* parent) : TFrmFormaProcesos(parent) {
    setObjectName(QStringLiteral("FrmVorpane"));
    setWindowTitle(
        QStringLiteral("GESTION ADMON REC HUMANOS - Nómina - Generación Interfaz Pelmar /Sap"));
    Titulo = QStringLiteral("Generación Interfaz Pelmar SAP");
    NombreForma = QStringLiteral("FrmVorpane");
    DCOMCnction.ServerGUID = ServerGuid();
    DCOMCnction.ServerName = ServerName();
    buildControls();
    resize(666, 504);
    FormCreate();
}

// What one run owns. The form and the run's frame share it.
struct TFrmVorpane::Corrida {
    std::unique_ptr<TThLiquidador> worker;
    bool ended = false; ///< its end (registry rows, page, controls) was done
};

// The base form unlinks DtsFrm once m_context, and with it the handler of its state, is gone.
// A run still waiting ends here: its worker finishes first (it uses nothing of the form), the
// registry rows go, and the run's frame, when it unwinds, finds the form gone and returns.
TFrmVorpane::~TFrmVorpane() {
    if (m_run && !m_run->ended) {
        m_run->worker->WaitFor();
        m_run->ended = true;
        try {
            libraryModule().LimpiarRegistroProc(DCOMCnction, Application().CodigoEmpresa(),
                                                gInSessionID, gStCodiUsua, gStNombProg);
        } catch (const std::exception&) {
            // the server may be gone as well; its rows then stay until the next run
        }
    }
    LiberarEstado();
}

void TFrmVorpane::EsperarFinDeCorrida() {
    if (!m_run)
        return;
    const std::shared_ptr<Corrida> run = m_run;
    setEnabled(false);
    while (!run->worker->Finished())
        QApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

void TFrmVorpane::buildControls() {
    auto* content = new QVBoxLayout(PnlContenido);
    content->setContentsMargins(0, 0, 0, 0);
    content->setSpacing(6);

    auto* criteria = new QHBoxLayout;
    Label2 = new QLabel(QStringLiteral("Fecha Proceso"), PnlContenido);
    EdtFecProc = new QLineEdit(PnlContenido);
    EdtFecProc->setObjectName(QStringLiteral("EdtFecProc"));
    EdtFecProc->setFixedWidth(96);
    // The form filters its controls' events itself: Qt drops the filter with the form, and
    // while the base form is destroyed the calls reach the base's eventFilter, not this one.
    EdtFecProc->installEventFilter(this);
    Label2->setBuddy(EdtFecProc);
    QsFecProc = new TQsFecha(PnlContenido);
    QsFecProc->setObjectName(QStringLiteral("QsFecProc"));
    connect(QsFecProc, &TQsFecha::OnClick, &m_context, [this] { QsFecProcClick(); });
    Label1 = new QLabel(QStringLiteral("Usuario Autorizado"), PnlContenido);
    EdtUsuario = new QLineEdit(PnlContenido);
    EdtUsuario->setObjectName(QStringLiteral("EdtUsuario"));
    EdtUsuario->setFixedWidth(120);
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
    PgeProceso->installEventFilter(this);
    ts1 = new QWidget(PgeProceso);
    ts1->setObjectName(QStringLiteral("ts1"));
    ts1->setWindowTitle(QStringLiteral("Empleados a procesar"));
    auto* listLayout = new QVBoxLayout(ts1);
    listLayout->setContentsMargins(0, 0, 0, 0);
    DBGrid1 = new TDBGrid(ts1);
    DBGrid1->setObjectName(QStringLiteral("DBGrid1"));
    DBGrid1->SetColumns(gridColumns());
    listLayout->addWidget(DBGrid1);
    PgeProceso->addWidget(ts1);
    buildProgressPage();
    content->addWidget(PgeProceso, 1);

    btnErrores = new QPushButton(QStringLiteral("Errores"), PnlOkCancel);
    btnErrores->setObjectName(QStringLiteral("btnErrores"));
    btnErrores->setEnabled(false);
    connect(btnErrores, &QPushButton::clicked, this, [this] {
        try {
            btnErroresClick();
        } catch (const std::exception& e) {
            ShowException(e, this);
        }
    });
    PnlOkCancelLayout->insertWidget(PnlOkCancelLayout->indexOf(BitBtnAcepta), btnErrores);

    setTabOrder(EdtFecProc, EdtUsuario);
    EdtFecProc->setFocus();
    connect(&DtsFrm, &TDataSource::OnStateChange, &m_context, [this] { DtsFrmStateChange(); });
    // Another date closes the list: a run only ever generates what the clerk sees listed.
    connect(EdtFecProc, &QLineEdit::textChanged, &m_context, [this] { cerrarRegistros(); });
    QSDBQbe1->SQLUpperCase = true;
    QSDBQbe1->ExcluirCampos = QStringLiteral("FEC_PROC");
    connect(QSDBQbe1, &TQSDBQbe::OnSetupParametros, &m_context,
            [this] { QSDBQbe1SetupParametros(); });
}

void TFrmVorpane::buildProgressPage() {
    TbsProgreso = new QWidget(PgeProceso);
    TbsProgreso->setObjectName(QStringLiteral("TbsProgreso"));
    TbsProgreso->setWindowTitle(QStringLiteral("Estadísticas del proceso"));
    grp1 = new QGroupBox(TbsProgreso);
    grp1->setObjectName(QStringLiteral("grp1"));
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
    btnActualizar = new QPushButton(QStringLiteral("Actualizar"), TbsProgreso);
    btnActualizar->setObjectName(QStringLiteral("btnActualizar"));
    btnActualizar->setGeometry(0, 210, 96, 28);
    PgeProceso->addWidget(TbsProgreso);
    connect(btnActualizar, &QPushButton::clicked, this, [this] {
        try {
            btnActualizarClick();
        } catch (const std::exception& e) {
            ShowException(e, this);
        }
    });
}

bool TFrmVorpane::eventFilter(QObject* watched, QEvent* event) {
    if (watched == PgeProceso && event->type() == QEvent::Resize)
        PgeProcesoResize();
    if (watched == EdtFecProc && event->type() == QEvent::FocusOut) {
        try {
            EdtFecProcExit();
        } catch (const std::exception& e) {
            ShowException(e, this);
        }
    }
    return TFrmFormaProcesos::eventFilter(watched, event);
}

void TFrmVorpane::FormCreate() {
    TDtmVorpane& records = interfaceModule();
    records.SetConnection(&DCOMCnction);
    QSDBQbe1->SetDataSet(&records.QryNmSapMc);
    DtsFrm.SetDataSet(&records.QryNmSapMc);
    gStNombProg = QStringLiteral("QVorpane");
    ForceDirectories(PelmarPath(QStringLiteral("Bruk/nm/wrk")), true);
    TFrmFormaProcesos::FormCreate();
    TDtmGnLibre& lib = libraryModule();
    lib.gStCodUsua = gStCodiUsua;
    lib.gStCodProg = gStNombProg;
    lib.gStTituloRpt = QStringLiteral("Reporte de Errores");
    lib.gStRptDefinicion = QString();
    lib.gSmCodigoEmpresa = Application().CodigoEmpresa();
    DBGrid1->SetDataSource(&DtsFrm);
}

void TFrmVorpane::QsFecProcClick() {
    const QString chosen = QsFecProc->Fecha();
    if (chosen != QLatin1String("Unknown"))
        EdtFecProc->setText(chosen);
}

void TFrmVorpane::EdtFecProcExit() {
    TDateTime unused = 0;
    if (!EdtFecProc->text().isEmpty() && !TryStrToDateTime(EdtFecProc->text(), unused))
        throw Exception(QStringLiteral("Formato de Fecha Invalido!!!"));
}

void TFrmVorpane::QSDBQbe1SetupParametros() {
    TClientDataSet& records = interfaceModule().QryNmSapMc;
    records.Params()
        .ParamByName(QStringLiteral("P_COD_EMPR"))
        .SetAsSmallInt(Application().CodigoEmpresa());
    TDateTime date = 0;
    if (!TrimControl(EdtFecProc->text()).isEmpty() && !TryStrToDate(EdtFecProc->text(), date))
        date = 0;
    records.Params().ParamByName(QStringLiteral("P_FEC_PROC")).SetAsDateTime(date);
}

void TFrmVorpane::DtsFrmStateChange() {
    lblQBEGrid->setText(QStringLiteral("Nro. Registros: 0"));
    const bool filtrado = QSDBQbe1->TieneCriterios();
    lblFiltro->setText(filtrado
                           ? QStringLiteral("Filtro activo: ") + QSDBQbe1->DescripcionCriterios()
                           : QString());
    lblFiltro->setVisible(filtrado);
    if (!DtmVorpane)
        return;
    const TClientDataSet& records = DtmVorpane->QryNmSapMc;
    if (records.Active() && !records.IsEmpty())
        lblQBEGrid->setText(QStringLiteral("Nro. Registros: ") +
                            QString::number(records.RecordCount()));
}

void TFrmVorpane::PgeProcesoResize() {
    const int left = PgeProceso->width() / 2 - btnActualizar->width() / 2;
    btnActualizar->move(left, btnActualizar->y());
}

void TFrmVorpane::cmbEmpresaChange() {
    TFrmFormaProcesos::cmbEmpresaChange();
    m_progressTabVisible = false; // the progress page has no tab to show
    if (DtmGnLibre)
        DtmGnLibre->gSmCodigoEmpresa = Application().CodigoEmpresa();
    cerrarRegistros(); // the other company's list is not this one's
}

void TFrmVorpane::cerrarRegistros() {
    if (DtmVorpane && DtmVorpane->QryNmSapMc.Active())
        DtmVorpane->QryNmSapMc.Close();
}

void TFrmVorpane::VerificarDatos() {
    if (EdtUsuario->text().isEmpty())
        throw Exception(QStringLiteral("Identificación de Usuario SAP No existe!!!"));
    TDateTime date = 0;
    if (!TryStrToDateTime(EdtFecProc->text(), date))
        throw Exception(QStringLiteral("Formato de Fecha de Proceso es Invalido o No Existe!!!"));
    TClientDataSet& parameters = interfaceModule().QryGnPakac;
    // Read afresh for every run: the folder may have changed on the server since the last.
    libraryModule().ReConsultar(parameters, {Variant::FromInt16(Application().CodigoEmpresa())},
                                true);
    if (parameters.IsEmpty())
        throw Exception(
            QStringLiteral("No se ha creado registro en \"Parametros Generales Pelmar\"."));
    if (parameters.FieldByName(QStringLiteral("USA_RFTP")).AsString() == QLatin1String("S"))
        return;
    const QString folder =
        TrimControl(parameters.FieldByName(QStringLiteral("ARC_PHAT")).AsString());
    if (folder.isEmpty())
        throw Exception(QStringLiteral("No se ha parametrizado una Carpeta Pública."));
    if (!DirectoryExists(folder))
        throw Exception(QStringLiteral("No existe la Carpeta Pública parametrizada ") +
                        QuotedStr(folder) + QStringLiteral("."));
}

QString TFrmVorpane::CarpetaTrabajo() {
    const QString temp = qEnvironmentVariable("TEMP");
    QString base;
    if (!temp.isEmpty()) {
        base = IncludeTrailingPathDelimiter(temp);
    } else {
        QString cache = qEnvironmentVariable("XDG_CACHE_HOME");
        if (cache.isEmpty() || !cache.startsWith(QLatin1Char('/')))
            cache = qEnvironmentVariable("HOME") + QStringLiteral("/.cache");
        base = IncludeTrailingPathDelimiter(cache);
    }
    return base + QStringLiteral("Tavenor/") + gStCodiUsua + QLatin1Char('/');
}

namespace {

// The query text as the server receives it: every line ended by CR LF.
QString queryForServer(const QString& commandText) {
    QString text;
    for (const QString& line : commandText.split(QLatin1Char('\n'))) {
        QString l = line;
        if (l.endsWith(QLatin1Char('\r')))
            l.chop(1);
        text += l + QStringLiteral("\r\n");
    }
    return text;
}

QString withoutTrailingBlanksOrPeriods(QString text) {
    while (!text.isEmpty() && (text.back() == QLatin1Char(' ') || text.back() == QLatin1Char('.')))
        text.chop(1);
    return text;
}

void detenerEstado() {
    if (TEstTimer* monitor = EstTimer())
        monitor->Detener();
}

bool usableFileName(const QString& name) {
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..");
}

} // namespace

void TFrmVorpane::btnActualizarClick() {
    ActualizarEstado(DCOMCnction, Application().CodigoEmpresa(), gInSessionID, GgePorProc,
                     LblNomEmpl, LblEllapsed, LblItemActual, gDtHorInic);
}

void TFrmVorpane::btnErroresClick() {
    libraryModule().GenerarRptError(gInSessionID, QryGnEmpre, false);
}

QString TFrmVorpane::TextoErrores() {
    return libraryModule().LineasRptError(gInSessionID, QryGnEmpre).join(QLatin1Char('\n'));
}

// A run on a list narrowed by criteria asks first, naming how much of the date it covers.
bool TFrmVorpane::ConfirmarFiltro(int registros) {
    if (!QSDBQbe1->TieneCriterios())
        return true;
    TClientDataSet& cuenta = interfaceModule().QryCuentaNmSapMc;
    const TParams& listado = interfaceModule().QryNmSapMc.Params();
    cuenta.Close();
    for (const char* name : {"P_COD_EMPR", "P_FEC_PROC"})
        cuenta.Params()
            .ParamByName(QString::fromLatin1(name))
            .SetValue(listado.ParamByName(QString::fromLatin1(name)).Value());
    cuenta.Open();
    const int total = cuenta.FieldByName(QStringLiteral("TOTAL")).AsInteger();
    cuenta.Close();
    const QString pregunta =
        QStringLiteral("Se generará la interfaz con %1 de %2 registros de %3 (filtro activo). "
                       "¿Desea continuar?")
            .arg(registros)
            .arg(total)
            .arg(TrimControl(EdtFecProc->text()));
    return MessageDisplay().Confirm(pregunta, Titulo, this);
}

// While a run goes on, what it was started with stays as it is.
void TFrmVorpane::bloquearEntradas(bool bloquear) {
    for (QWidget* w : std::initializer_list<QWidget*>{BitBtnAcepta, cmbEmpresa, EdtFecProc,
                                                      QsFecProc, EdtUsuario, QSDBQbe1})
        w->setEnabled(!bloquear);
}

void TFrmVorpane::BitBtnAceptaClick() {
    if (m_run)
        return; // a run is already waiting for its worker
    TClientDataSet& records = interfaceModule().QryNmSapMc;
    if (!records.Active() || records.IsEmpty())
        QSDBQbe1->Click();
    if (records.IsEmpty())
        throw Exception(QStringLiteral("No se han seleccionado datos para iniciar el proceso"));
    VerificarDatos();
    const QPointer<TFrmVorpane> self = this;
    if (!ConfirmarFiltro(records.RecordCount()) || !self)
        return;

    btnErrores->setEnabled(false); // this run's errors only
    TDtmGnLibre& lib = libraryModule();
    lib.InicLog();
    lib.LimpiarLogErrores(DCOMCnction, Application().CodigoEmpresa(), gInSessionID, gStCodiUsua,
                          gStNombProg);
    gDtHorInic = Now();
    IniciarEstado(GgePorProc, records.RecordCount(), LblNomEmpl, LblEllapsed, LblItemActual,
                  nullptr, false);
    const Variant input = VarArrayOf({Variant::FromOleStr(queryForServer(records.CommandText())),
                                      Variant::FromDate(StrToDate(EdtFecProc->text())),
                                      Variant::FromOleStr(EdtUsuario->text()),
                                      Variant::FromInt32(gInSessionID), Variant::FromUInt8(1)});

    const auto run = std::make_shared<Corrida>();
    run->worker = std::make_unique<TThLiquidador>(true);
    run->worker->SetPriority(tpHigher);
    run->worker->SetDataIn(input);
    // Wakes the wait below as soon as the worker is done.
    run->worker->SetOnFinished([] {
        QMetaObject::invokeMethod(
            qApp, [] {}, Qt::QueuedConnection);
    });
    m_run = run;
    bloquearEntradas(true);
    run->worker->Start();

    // Events run from here on: the form may be destroyed by any of them (an unload), and
    // its destruction then ends the run; the frame only returns.
    try {
        QApplication::processEvents();
        if (!self)
            return;
        PgeProceso->setCurrentWidget(TbsProgreso);
        btnActualizarClick();
        while (self && !run->worker->Finished())
            QApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        if (!self)
            return;

        try {
            TerminarEstado(); // the display ends where the run ended, and stops polling
        } catch (const std::exception&) {
            detenerEstado(); // a last refresh that fails changes nothing of the run
        }
        const bool workerFailed = run->worker->HasFatalException();
        if (workerFailed)
            lib.GrabarLogQ2Cli(run->worker->FatalException());
        const Variant output = run->worker->DataOut();
        const int32_t resultado = run->worker->Resultado();
        const bool fetch =
            TrimControl(
                interfaceModule().QryGnPakac.FieldByName(QStringLiteral("USA_RFTP")).AsString()) !=
            QLatin1String("S");
        QStringList serverPaths;
        // Result 2: the server generated nothing, and its error lines say why.
        if (!workerFailed && fetch && resultado != 2) {
            if (output.isArray() && output.arrayHighBound() >= 2) {
                QStringList locales;
                for (int i = 1; i <= 2; ++i) {
                    const QString path = VarToStr(output.at(i));
                    const QString local = RecuperarArchivo(path);
                    if (!local.isEmpty()) {
                        locales << local;
                        serverPaths << path;
                    }
                }
                Entregar(locales);
                if (serverPaths.size() < 2)
                    serverPaths.clear(); // kept on the server until both can be fetched
            } else {
                lib.GrabarLogQ2Cli(
                    QStringLiteral("El servidor no informó los archivos generados."));
            }
        }

        const QString total = QStringLiteral("Tiempo Total de Liquidación: ") +
                              lib.TimeEllapsed(gDtHorInic, Now()) + QChar(13);
        const bool conErrores = resultado != 0 || lib.gBoIndErro;
        if (conErrores)
            MessageDisplay().MessageBox(
                total + QStringLiteral("Proceso Terminado con Errores. Ver Detalle."), Titulo,
                MessageIcon::Error, this);
        else
            MessageDisplay().MessageBox(total + QStringLiteral("Proceso Terminado Exitosamente."),
                                        Titulo, MessageIcon::Information, this);
        if (!self)
            return;
        btnErrores->setEnabled(conErrores);

        // The server removes its own copies; nothing on this machine is touched.
        try {
            for (const QString& path : serverPaths) {
                Variant reply;
                QString error;
                DeleteFileServer(VarArrayOf({Variant::FromString(path)}), reply, error,
                                 DCOMCnction);
            }
        } catch (const std::exception&) {
            // removing the server's copies is best effort
        }
    } catch (...) {
        if (!self)
            return; // nobody is left to show it to
        endRun(*run);
        throw;
    }
    endRun(*run);
}

void TFrmVorpane::endRun(Corrida& run) {
    std::exception_ptr failure;
    try {
        PgeProceso->setCurrentWidget(ts1);
        libraryModule().LimpiarRegistroProc(DCOMCnction, Application().CodigoEmpresa(),
                                            gInSessionID, gStCodiUsua, gStNombProg);
    } catch (...) {
        failure = std::current_exception();
    }
    detenerEstado();
    run.worker->WaitFor();
    run.ended = true;
    m_run.reset();
    bloquearEntradas(false);
    if (failure)
        std::rethrow_exception(failure);
}

// Fetches one generated file into the working folder; its local path, or empty (with the
// reason in the error log) when it could not be fetched.
QString TFrmVorpane::RecuperarArchivo(const QString& serverPath) {
    TDtmGnLibre& lib = libraryModule();
    const QString name = ExtractFileName(serverPath);
    if (!usableFileName(name)) {
        lib.GrabarLogQ2Cli(QStringLiteral("Ruta de archivo no válida informada por el Servidor: ") +
                           QuotedStr(serverPath));
        return {};
    }
    const auto failed = [&](const QString& reason) {
        lib.GrabarLogQ2Cli(QStringLiteral("Error al recuperar el archivo ") + QuotedStr(name) +
                           QStringLiteral(": ") + reason);
        return QString();
    };
    const QString folder = CarpetaTrabajo();
    if (!ForceDirectories(folder, true))
        return failed(QStringLiteral("no se puede crear la carpeta de trabajo ") +
                      QuotedStr(folder) + QStringLiteral(": ") +
                      withoutTrailingBlanksOrPeriods(SysErrorMessage(GetLastError())));
    const QString local = folder + name;
    QString error;
    try {
        if (!GetFileServer(serverPath, local, DCOMCnction, error)) {
            lib.GrabarLogQ2Cli(QStringLiteral("Error al descargar el archivo desde el Servidor. ") +
                               error);
            return {};
        }
    } catch (const std::exception& e) {
        return failed(MessageOf(e));
    }
    return local;
}

// Copies the fetched files into the public folder as one pair, or none of them.
void TFrmVorpane::Entregar(const QStringList& locales) {
    TDtmGnLibre& lib = libraryModule();
    if (locales.size() < 2) {
        for (const QString& local : locales)
            lib.GrabarLogQ2Cli(QStringLiteral("No se entregó el archivo ") +
                               QuotedStr(ExtractFileName(local)) +
                               QStringLiteral(" a la carpeta pública: falta el otro archivo de "
                                              "la interfaz."));
        return;
    }
    const QString publicFolder = TrimControl(
        interfaceModule().QryGnPakac.FieldByName(QStringLiteral("ARC_PHAT")).AsString());
    TEntregaPublica entrega(publicFolder);
    const auto uploadFailed = [&](const QString& destination, int code) {
        lib.GrabarLogQ2Cli(QStringLiteral("Error al subir el archivo a ") +
                           QuotedStr(ExtractFilePath(destination)) + QStringLiteral(". ") +
                           withoutTrailingBlanksOrPeriods(SysErrorMessage(code)) +
                           QStringLiteral(" (") + QString::number(code) + QStringLiteral(")"));
    };
    bool prepared = true;
    for (const QString& local : locales) {
        int code = 0;
        if (!entrega.Preparar(local, code)) {
            uploadFailed(entrega.Destino(local), code);
            DeleteFile(local);
            prepared = false;
        }
    }
    QString failedFile;
    int code = 0;
    if (prepared && entrega.Publicar(failedFile, code))
        return;
    if (prepared) {
        uploadFailed(failedFile, code);
        DeleteFile(CarpetaTrabajo() + ExtractFileName(failedFile));
    }
    lib.GrabarLogQ2Cli(QStringLiteral("Los archivos de la interfaz no se entregaron en ") +
                       QuotedStr(publicFolder) +
                       QStringLiteral(": la carpeta pública conserva lo que tenía."));
}

} // namespace qv
