// The generation run of the process form: Accept (or the check of Validar) starts it and
// returns; the worker's end continues it on the form's thread with the delivery of the pair
// (the run's engine), the outcome, the result panel and the end of the run.
#include "dtmvorpane.h"
#include "framework/applicationobject.h"
#include "framework/gauge.h"
#include "framework/messagedisplay.h"
#include "framework/qsdbqbe.h"
#include "framework/qsfecha.h"
#include "framework/sessionglobals.h"
#include "frmvorpane.h"
#include "gnlibre/dtmgnlibre.h"
#include "modules.h"
#include "monitor/estproc.h"
#include "platform/datepatterns.h"
#include "platform/error.h"
#include "platform/filesystem.h"
#include "platform/pathtext.h"
#include "platform/systemerror.h"
#include "platform/text.h"
#include "run/runchecks.h"
#include "run/workfolder.h"
#include "runwire.h"
#include "thliquidador.h"
#include "transfer/filetransfer.h"

#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>

namespace qv {

// What one run owns, from its start to its end.
struct TFrmVorpane::Corrida {
    std::unique_ptr<TThLiquidador> worker;
    bool soloValidar = false;
    QString fechaProceso;
    QString usuarioSap;
    int registros = 0;
};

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

void detenerEstado() {
    if (TEstTimer* monitor = EstTimer())
        monitor->Detener();
}

bool usableFileName(const QString& name) {
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..");
}

QString cantidad(int64_t n, const char* uno, const char* varios) {
    return QString::number(n) + QLatin1Char(' ') + QString::fromUtf8(n == 1 ? uno : varios);
}

// What SAP has to import after a generation, said below its outcome.
QString loEntregado(const std::optional<DesenlaceCorrida>& d, const run::RunDelivery& entrega) {
    const bool enServidor = entrega.state == run::DeliveryState::OnServer;
    if (!d || !d->totales || d->par.header.empty() || d->totales->documentos == 0 ||
        (!enServidor && entrega.state != run::DeliveryState::Delivered))
        return QStringLiteral("No se entregó ningún archivo.");
    const TotalesCorrida& t = *d->totales;
    const QString documentos = cantidad(t.documentos, "documento", "documentos") +
                               QStringLiteral(" (") + cantidad(t.lineas, "línea", "líneas") +
                               QLatin1Char(')');
    QString texto = enServidor ? QStringLiteral("Los archivos quedaron en el servidor con ")
                               : (t.documentos == 1 ? QStringLiteral("Se entregó ")
                                                    : QStringLiteral("Se entregaron "));
    texto += documentos;
    if (t.rechazados > 0)
        texto += QStringLiteral("; ") +
                 cantidad(t.rechazados, "documento rechazado", "documentos rechazados") +
                 (t.rechazados == 1 ? QStringLiteral(" no se incluyó")
                                    : QStringLiteral(" no se incluyeron"));
    return texto + QLatin1Char('.');
}

} // namespace

// The error report's heading names the run it comes from: its kind, date, session, SAP user
// and, once every record was read, its counts.
QString TFrmVorpane::EncabezadoDelReporte(bool soloValidar, const QString& fecha, int32_t sesion,
                                          const QString& usuarioSap,
                                          const std::optional<TotalesCorrida>& t) {
    QString texto = (soloValidar ? QStringLiteral("Validación") : QStringLiteral("Generación")) +
                    QStringLiteral(" del %1 - Sesión %2 - Usuario SAP: %3")
                        .arg(fecha)
                        .arg(sesion)
                        .arg(usuarioSap);
    if (t)
        texto +=
            QStringLiteral("\n") +
            cantidad(t->documentos, soloValidar ? "documento sin errores" : "documento escrito",
                     soloValidar ? "documentos sin errores" : "documentos escritos") +
            QStringLiteral(", ") + cantidad(t->rechazados, "rechazado", "rechazados") +
            QStringLiteral(", ") + cantidad(t->lineas, "línea", "líneas");
    return texto;
}

namespace {

std::string nativo(const QString& path) {
    return QFile::encodeName(path).toStdString();
}

QString deNativo(const std::filesystem::path& path) {
    return QFile::decodeName(QByteArray::fromStdString(path.string()));
}

} // namespace

// The form's side of the run's engine: the fetch through the form's connection, the
// journal through the server, the server's copies removed there.
class TFrmVorpane::Transporte final : public run::RunBackend {
  public:
    explicit Transporte(TFrmVorpane& form) : m_form(form) {}

    std::filesystem::path fetch(const std::string& serverPath, std::string& error) override {
        QString motivo;
        const QString local = m_form.RecuperarArchivo(QString::fromStdString(serverPath), motivo);
        error = motivo.toStdString();
        return local.isEmpty() ? std::filesystem::path() : std::filesystem::path(nativo(local));
    }

    void record(const run::DeliveryFact& fact) override {
        Variant entrada = InformeDeEntrega(fact);
        Variant salida = VarArrayOf({});
        Variant mensaje = Variant::FromOleStr(QString());
        const Variant resultado = m_form.DCOMCnction.AppServer().Call(
            QStringLiteral("RegistrarEntrega"), {&entrada, &salida, &mensaje});
        if (resultado.toInt() != 0)
            throw Exception(VarToStr(mensaje));
    }

    void removeServerFiles(const run::GeneratedPair& par) noexcept override {
        try {
            for (const std::string* path : {&par.header, &par.items}) {
                Variant reply;
                QString error;
                DeleteFileServer(VarArrayOf({Variant::FromString(QString::fromStdString(*path))}),
                                 reply, error, m_form.DCOMCnction);
            }
        } catch (const std::exception&) {
            // removing the server's copies is best effort
        }
    }

  private:
    TFrmVorpane& m_form;
};

// A run still waiting when the form goes: its worker finishes first (it uses nothing of the
// form, and its end is queued to this form's context, which goes with it), then the
// registry rows go. Its pair stays undelivered, as the journal then says.
TFrmVorpane::~TFrmVorpane() {
    if (m_run) {
        m_run->worker->WaitFor();
        try {
            RequireDtmGnLibre().LimpiarRegistroProc(DCOMCnction, Application().CodigoEmpresa(),
                                                    gInSessionID, gStCodiUsua, gStNombProg);
        } catch (const std::exception&) {
            // the server may be gone as well; its rows then stay until the next run
        }
    }
    LiberarEstado();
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

// A run on a list narrowed by criteria asks first, naming how much of the date it covers.
bool TFrmVorpane::ConfirmarFiltro(int registros) {
    if (!QSDBQbe1->TieneCriterios())
        return true;
    TClientDataSet& cuenta = RequireDtmVorpane().QryCuentaNmSapMc;
    const TParams& listado = RequireDtmVorpane().QryNmSapMc.Params();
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
    for (QWidget* w : std::initializer_list<QWidget*>{BitBtnAcepta, btnValidar, cmbEmpresa,
                                                      EdtFecProc, QsFecProc, EdtUsuario, QSDBQbe1})
        w->setEnabled(!bloquear);
}

// A company and date whose pair was delivered is generated again only when the clerk says so.
bool TFrmVorpane::ConfirmarRegeneracion() {
    const int empresa = Application().CodigoEmpresa();
    const TDateTime fecha = StrToDate(EdtFecProc->text());
    Variant entrada =
        VarArrayOf({Variant::FromInt16(static_cast<int16_t>(empresa)), Variant::FromDate(fecha)});
    Variant salida = VarArrayOf({});
    Variant mensaje = Variant::FromOleStr(QString());
    const Variant resultado = DCOMCnction.AppServer().Call(QStringLiteral("UltimaCorrida"),
                                                           {&entrada, &salida, &mensaje});
    if (resultado.toInt() != 0)
        throw Exception(VarToStr(mensaje));
    if (!salida.isArray() || salida.arrayLength() < 3)
        return true; // never delivered
    const run::DeliveredRun anterior{
        FormatDateTime(QStringLiteral("ddddd hh:nn"), salida.at(0).toDateTime()).toStdString(),
        salida.at(1).toInt(), VarToStr(salida.at(2)).toStdString()};
    const QString pregunta = QString::fromStdString(run::RerunQuestion(
                                 DateToStr(fecha).toStdString(), empresa, anterior)) +
                             QStringLiteral(" ¿Desea generarla de nuevo?");
    return MessageDisplay().Confirm(pregunta, Titulo, this);
}

void TFrmVorpane::BitBtnAceptaClick() {
    Correr(false);
}

void TFrmVorpane::btnValidarClick() {
    Correr(true);
}

// Steps 1 to 3 and the questions: the checks end the run before anything changed.
void TFrmVorpane::Correr(bool soloValidar) {
    if (m_run)
        return; // a run is already waiting for its worker
    TClientDataSet& records = RequireDtmVorpane().QryNmSapMc;
    // Without a date nothing could be listed: the field is named rather than the list.
    if (TrimControl(EdtFecProc->text()).isEmpty())
        throw Exception(QStringLiteral("Formato de Fecha de Proceso es Invalido o No Existe!!!"));
    if (!records.Active() || records.IsEmpty())
        QSDBQbe1->Click();
    if (records.IsEmpty())
        throw Exception(QStringLiteral("No se han seleccionado datos para iniciar el proceso"));
    // A check delivers nothing: neither the delivery row nor the questions concern it.
    if (soloValidar)
        verificarEntradas();
    else
        VerificarDatos();
    // The questions are dialogs: the host may unload the plug-in while one is open.
    const QPointer<TFrmVorpane> self = this;
    if (!soloValidar && (!ConfirmarFiltro(records.RecordCount()) || !self))
        return;
    if (!soloValidar && (!ConfirmarRegeneracion() || !self))
        return;
    IniciarCorrida(soloValidar);
}

// Steps 4 to 10: the log and the display set up, the worker started. The run then waits
// for the worker's end, which TerminarCorrida takes up.
void TFrmVorpane::IniciarCorrida(bool soloValidar) {
    TClientDataSet& records = RequireDtmVorpane().QryNmSapMc;
    OcultarResultado();
    btnErrores->setEnabled(false); // this run's errors only
    TDtmGnLibre& lib = RequireDtmGnLibre();
    lib.InicLog();
    lib.LimpiarLogErrores(DCOMCnction, Application().CodigoEmpresa(), gInSessionID, gStCodiUsua,
                          gStNombProg);
    gDtHorInic = Now();
    IniciarEstado(GgePorProc, records.RecordCount(), LblNomEmpl, LblEllapsed, LblItemActual,
                  nullptr, false);
    auto run = std::make_shared<Corrida>();
    run->soloValidar = soloValidar;
    run->fechaProceso = TrimControl(EdtFecProc->text());
    run->usuarioSap = EdtUsuario->text();
    run->registros = records.RecordCount();
    const Variant input = VarArrayOf(
        {Variant::FromOleStr(queryForServer(records.CommandText())),
         Variant::FromDate(StrToDate(EdtFecProc->text())), Variant::FromOleStr(run->usuarioSap),
         Variant::FromInt32(gInSessionID), Variant::FromUInt8(soloValidar ? 0 : 1)});
    run->worker = std::make_unique<TThLiquidador>(true);
    run->worker->SetPriority(tpHigher);
    run->worker->SetDataIn(input);
    // Runs on the worker's thread; the form's destructor waits for the worker, so the
    // context is alive here, and what it queues goes with it.
    run->worker->SetOnFinished([this] {
        QMetaObject::invokeMethod(
            &m_context, [this] { TerminarCorrida(); }, Qt::QueuedConnection);
    });
    m_run = run;
    bloquearEntradas(true);
    run->worker->Start();
    PgeProceso->setCurrentWidget(TbsProgreso);
    // The worker is under way: a first refresh that fails (the server gone meanwhile) is an
    // error of the run, which still waits for its worker and ends with its outcome.
    try {
        btnActualizarClick();
    } catch (const std::exception& e) {
        lib.GrabarLogQ2Cli(MessageWithDetail(e));
    }
}

// Steps 11 to 16, once the worker has finished; whatever fails, the run ends and its error
// reaches the standard error display.
void TFrmVorpane::TerminarCorrida() {
    if (!m_run)
        return;
    // A refresh whose pause let this in ends first: the last one then shows where the run
    // ended, at once.
    try {
        if (!TerminarEstado()) {
            QMetaObject::invokeMethod(
                &m_context, [this] { TerminarCorrida(); }, Qt::QueuedConnection);
            return;
        }
    } catch (const std::exception&) {
        detenerEstado(); // a last refresh that fails changes nothing of the run
    }
    std::exception_ptr failure;
    try {
        Concluir(*m_run);
    } catch (...) {
        failure = std::current_exception();
    }
    try {
        endRun();
    } catch (...) {
        if (!failure)
            failure = std::current_exception();
    }
    emit CorridaTerminada();
    if (!failure)
        return;
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        ShowException(e, this);
    }
}

void TFrmVorpane::Concluir(Corrida& run) {
    TDtmGnLibre& lib = RequireDtmGnLibre();
    const bool workerFailed = run.worker->HasFatalException();
    if (workerFailed)
        lib.GrabarLogQ2Cli(run.worker->FatalException());
    const Variant output = run.worker->DataOut();
    const int32_t resultado = run.worker->Resultado();
    const std::optional<DesenlaceCorrida> desenlace =
        workerFailed ? std::nullopt : LeerDesenlace(output);
    // A check leaves no registry row for the last refresh to read: once it answered, every
    // record was read, and its display ends there as a run's does.
    if (run.soloValidar && !workerFailed && (resultado == 0 || resultado == 1)) {
        GgePorProc->SetMaxValue(run.registros);
        GgePorProc->SetProgress(run.registros);
        LblItemActual->setText(QStringLiteral("%1 de %1").arg(run.registros));
    }
    if (!workerFailed && resultado == 2)
        keepTheReasonWhenNothingSaysIt(output);
    run::RunDelivery entrega;
    const bool generado = !run.soloValidar && !workerFailed && resultado != 2;
    if (generado && desenlace && !desenlace->par.header.empty()) {
        Transporte transporte(*this);
        entrega = run::DeliverRun(transporte, m_destino, desenlace->par);
        for (const std::string& linea : entrega.errors)
            lib.GrabarLogQ2Cli(QString::fromStdString(linea));
    } else if (generado) {
        lib.GrabarLogQ2Cli(QStringLiteral("El servidor no informó los archivos generados."));
    }
    const bool conErrores = resultado != 0 || lib.gBoIndErro;
    lib.gStRptDefinicion =
        EncabezadoDelReporte(run.soloValidar, run.fechaProceso, gInSessionID, run.usuarioSap,
                             desenlace ? desenlace->totales : std::nullopt);
    MostrarDesenlace(run.soloValidar, conErrores,
                     run.soloValidar ? QString() : loEntregado(desenlace, entrega));
    btnErrores->setEnabled(conErrores);
    if (desenlace && desenlace->totales)
        MostrarResultado(resultadoDe(run, *desenlace, entrega, conErrores));
}

// Step 14: the total time first, the outcome on the second line, then what was delivered.
void TFrmVorpane::MostrarDesenlace(bool soloValidar, bool conErrores, const QString& entregado) {
    const QString total = (soloValidar ? QStringLiteral("Tiempo Total de Validación: ")
                                       : QStringLiteral("Tiempo Total de Liquidación: ")) +
                          RequireDtmGnLibre().TimeEllapsed(gDtHorInic, Now()) + QChar(13);
    QString fin;
    if (soloValidar)
        fin = conErrores ? QStringLiteral("Validación Terminada con Errores. Ver Detalle.")
                         : QStringLiteral("Validación Terminada sin Errores.");
    else
        fin = conErrores ? QStringLiteral("Proceso Terminado con Errores. Ver Detalle.")
                         : QStringLiteral("Proceso Terminado Exitosamente.");
    if (!entregado.isEmpty())
        fin += QChar(13) + entregado;
    MessageDisplay().MessageBox(total + fin, Titulo,
                                conErrores ? MessageIcon::Error : MessageIcon::Information, this);
}

TFrmVorpane::Resultado TFrmVorpane::resultadoDe(const Corrida& run,
                                                const DesenlaceCorrida& desenlace,
                                                const run::RunDelivery& entrega,
                                                bool conErrores) const {
    Resultado mostrado;
    mostrado.validacion = run.soloValidar;
    mostrado.documentos = desenlace.totales->documentos;
    mostrado.lineas = desenlace.totales->lineas;
    mostrado.rechazados = desenlace.totales->rechazados;
    mostrado.debitos = static_cast<double>(desenlace.totales->debitos) / 100;
    mostrado.creditos = static_cast<double>(desenlace.totales->creditos) / 100;
    mostrado.partes = desenlace.totales->partes;
    for (const std::filesystem::path& anterior : entrega.retired)
        mostrado.reemplazados << deNativo(anterior);
    mostrado.fecha = run.fechaProceso;
    mostrado.sesion = gInSessionID;
    mostrado.usuarioSap = run.usuarioSap;
    mostrado.conErrores = conErrores;
    if (run.soloValidar) {
        mostrado.archivos =
            QStringLiteral("Validación: no se escribió ni se entregó ningún archivo.");
    } else if (desenlace.resultado == 2 || desenlace.par.header.empty()) {
        mostrado.archivos = QStringLiteral("No se generaron archivos.");
    } else if (entrega.state == run::DeliveryState::OnServer) {
        mostrado.archivos = QStringLiteral("Los archivos quedaron en el servidor: ") +
                            QString::fromStdString(desenlace.par.header) + QStringLiteral(", ") +
                            QString::fromStdString(desenlace.par.items);
    } else if (entrega.state == run::DeliveryState::Delivered) {
        const QString cabecera = deNativo(entrega.files[0].path);
        mostrado.archivos = QStringLiteral("Archivos entregados:\n") + cabecera +
                            QLatin1Char('\n') + deNativo(entrega.files[1].path);
        mostrado.carpeta = ExcludeTrailingPathDelimiter(ExtractFilePath(cabecera));
        mostrado.cabecera = cabecera;
        mostrado.detalle = deNativo(entrega.files[1].path);
    } else {
        mostrado.archivos =
            QStringLiteral("Los archivos no se entregaron a la carpeta pública (ver errores).");
    }
    return mostrado;
}

// When the server could not store its error lines, its reply is the only place the reason
// is: the report would be empty, so it goes into the client's own log.
void TFrmVorpane::keepTheReasonWhenNothingSaysIt(const Variant& output) {
    if (!output.isArray() || output.arrayLength() == 0)
        return;
    const QString reason = VarToStr(output.at(0));
    TDtmGnLibre& lib = RequireDtmGnLibre();
    try {
        if (!reason.isEmpty() && lib.LineasRptError(gInSessionID, QryGnEmpre).isEmpty())
            lib.GrabarLogQ2Cli(reason);
    } catch (const std::exception&) {
        lib.GrabarLogQ2Cli(reason); // the stored lines cannot even be read
    }
}

// Step 16: the list page again, the registry rows gone, the worker destroyed.
void TFrmVorpane::endRun() {
    const std::shared_ptr<Corrida> run = std::move(m_run);
    std::exception_ptr failure;
    try {
        PgeProceso->setCurrentWidget(ts1);
        RequireDtmGnLibre().LimpiarRegistroProc(DCOMCnction, Application().CodigoEmpresa(),
                                                gInSessionID, gStCodiUsua, gStNombProg);
    } catch (...) {
        failure = std::current_exception();
    }
    detenerEstado();
    run->worker->WaitFor();
    bloquearEntradas(false);
    if (failure)
        std::rethrow_exception(failure);
}

// Fetches one generated file into the working folder, which keeps the latest pair of each
// company and date; its local path, or empty with the error line for it.
QString TFrmVorpane::RecuperarArchivo(const QString& serverPath, QString& motivo) {
    const QString name = ExtractFileName(serverPath);
    if (!usableFileName(name)) {
        motivo = QStringLiteral("Ruta de archivo no válida informada por el Servidor: ") +
                 QuotedStr(serverPath);
        return {};
    }
    const auto failed = [&](const QString& reason) {
        motivo = QStringLiteral("Error al recuperar el archivo ") + QuotedStr(name) +
                 QStringLiteral(": ") + reason;
        return QString();
    };
    const QString folder = CarpetaTrabajo();
    if (!ForceDirectories(folder, true))
        return failed(QStringLiteral("no se puede crear la carpeta de trabajo ") +
                      QuotedStr(folder) + QStringLiteral(": ") +
                      QString::fromStdString(run::SystemErrorText(GetLastError())));
    QString local = folder + name;
    QString error;
    try {
        if (!GetFileServer(serverPath, local, DCOMCnction, error)) {
            motivo = QStringLiteral("Error al descargar el archivo desde el Servidor. ") + error;
            return {};
        }
    } catch (const std::exception& e) {
        return failed(MessageOf(e));
    }
    run::KeepLatestPair(nativo(folder), nativo(name));
    return local;
}

} // namespace qv
