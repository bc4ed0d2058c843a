// The generation run of the process form: Accept (or the check of Validar), the worker and
// the wait, the delivery of the two files, the outcome and the result panel, and the end of
// the run, also when the form goes first.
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
#include "publicdelivery.h"
#include "thliquidador.h"
#include "transfer/filetransfer.h"

#include <QApplication>
#include <QComboBox>
#include <QEventLoop>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>

namespace qv {

// Where the totals start in the output of Procesar: after the summary and the two paths
// (documents, lines, rejected, debits, credits).
constexpr int kPrimerTotal = 3;
constexpr int kElementosConTotales = kPrimerTotal + 5;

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
            RequireDtmGnLibre().LimpiarRegistroProc(DCOMCnction, Application().CodigoEmpresa(),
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

// A company and date delivered before is generated again only when the clerk says so.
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
    const QString pregunta =
        QStringLiteral("La interfaz de %1 de la empresa %2 ya se generó el %3 (sesión %4, "
                       "usuario %5). ¿Desea generarla de nuevo?")
            .arg(DateToStr(fecha))
            .arg(empresa)
            .arg(FormatDateTime(QStringLiteral("ddddd hh:nn"), salida.at(0).toDateTime()))
            .arg(salida.at(1).toInt())
            .arg(TrimControl(VarToStr(salida.at(2))));
    return MessageDisplay().Confirm(pregunta, Titulo, this);
}

void TFrmVorpane::BitBtnAceptaClick() {
    Correr(false);
}

void TFrmVorpane::btnValidarClick() {
    Correr(true);
}

void TFrmVorpane::Correr(bool soloValidar) {
    if (m_run)
        return; // a run is already waiting for its worker
    TClientDataSet& records = RequireDtmVorpane().QryNmSapMc;
    if (!records.Active() || records.IsEmpty())
        QSDBQbe1->Click();
    if (records.IsEmpty())
        throw Exception(QStringLiteral("No se han seleccionado datos para iniciar el proceso"));
    // A check delivers nothing: neither the delivery row nor the questions concern it.
    if (soloValidar)
        verificarEntradas();
    else
        VerificarDatos();
    const QPointer<TFrmVorpane> self = this;
    if (!soloValidar && (!ConfirmarFiltro(records.RecordCount()) || !self))
        return;
    if (!soloValidar && (!ConfirmarRegeneracion() || !self))
        return;

    OcultarResultado();
    btnErrores->setEnabled(false); // this run's errors only
    TDtmGnLibre& lib = RequireDtmGnLibre();
    lib.InicLog();
    lib.LimpiarLogErrores(DCOMCnction, Application().CodigoEmpresa(), gInSessionID, gStCodiUsua,
                          gStNombProg);
    gDtHorInic = Now();
    IniciarEstado(GgePorProc, records.RecordCount(), LblNomEmpl, LblEllapsed, LblItemActual,
                  nullptr, false);
    const QString fechaProceso = TrimControl(EdtFecProc->text());
    const QString usuarioSap = EdtUsuario->text();
    const Variant input = VarArrayOf(
        {Variant::FromOleStr(queryForServer(records.CommandText())),
         Variant::FromDate(StrToDate(EdtFecProc->text())), Variant::FromOleStr(usuarioSap),
         Variant::FromInt32(gInSessionID), Variant::FromUInt8(soloValidar ? 0 : 1)});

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
        // The worker is under way: a first refresh that fails (the server gone meanwhile) is
        // an error of the run, which still waits for its worker and ends with its outcome.
        try {
            btnActualizarClick();
        } catch (const std::exception& e) {
            if (!self)
                return;
            RequireDtmGnLibre().GrabarLogQ2Cli(MessageOf(e));
        }
        if (!self)
            return;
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
        // A check leaves no registry row for the last refresh to read: once it answered, every
        // record was read, and its display ends there as a run's does.
        if (soloValidar && !workerFailed && (resultado == 0 || resultado == 1)) {
            const int leidos = records.RecordCount();
            GgePorProc->SetMaxValue(leidos);
            GgePorProc->SetProgress(leidos);
            LblItemActual->setText(QStringLiteral("%1 de %1").arg(leidos));
        }
        const bool fetch =
            !soloValidar && TrimControl(RequireDtmVorpane()
                                            .QryGnPakac.FieldByName(QStringLiteral("USA_RFTP"))
                                            .AsString()) != QLatin1String("S");
        QStringList serverPaths;
        QStringList entregados;
        if (!workerFailed && resultado == 2)
            keepTheReasonWhenNothingSaysIt(output);
        // Result 2: the server generated nothing, and its error lines say why.
        if (!workerFailed && fetch && resultado != 2) {
            if (output.isArray() && output.arrayHighBound() >= 2) {
                QStringList locales;
                for (int i = 1; i <= 2; ++i) {
                    const QString path = VarToStr(output.at(i));
                    serverPaths << path; // removed by the server whether or not it arrived
                    const QString local = RecuperarArchivo(path);
                    if (!local.isEmpty())
                        locales << local;
                }
                entregados = Entregar(locales);
            } else {
                lib.GrabarLogQ2Cli(
                    QStringLiteral("El servidor no informó los archivos generados."));
            }
        }

        const bool conErrores = resultado != 0 || lib.gBoIndErro;
        const QString total = (soloValidar ? QStringLiteral("Tiempo Total de Validación: ")
                                           : QStringLiteral("Tiempo Total de Liquidación: ")) +
                              lib.TimeEllapsed(gDtHorInic, Now()) + QChar(13);
        QString fin;
        if (soloValidar)
            fin = conErrores ? QStringLiteral("Validación Terminada con Errores. Ver Detalle.")
                             : QStringLiteral("Validación Terminada sin Errores.");
        else
            fin = conErrores ? QStringLiteral("Proceso Terminado con Errores. Ver Detalle.")
                             : QStringLiteral("Proceso Terminado Exitosamente.");
        MessageDisplay().MessageBox(
            total + fin, Titulo, conErrores ? MessageIcon::Error : MessageIcon::Information, this);
        if (!self)
            return;
        btnErrores->setEnabled(conErrores);
        if (!workerFailed && output.isArray() && output.arrayLength() >= kElementosConTotales) {
            Resultado mostrado;
            mostrado.validacion = soloValidar;
            mostrado.documentos = output.at(kPrimerTotal).toInt64();
            mostrado.lineas = output.at(kPrimerTotal + 1).toInt64();
            mostrado.rechazados = output.at(kPrimerTotal + 2).toInt64();
            mostrado.debitos = output.at(kPrimerTotal + 3).toDouble();
            mostrado.creditos = output.at(kPrimerTotal + 4).toDouble();
            mostrado.fecha = fechaProceso;
            mostrado.sesion = gInSessionID;
            mostrado.usuarioSap = usuarioSap;
            mostrado.conErrores = conErrores;
            if (soloValidar) {
                mostrado.archivos =
                    QStringLiteral("Validación: no se escribió ni se entregó ningún archivo.");
            } else if (resultado == 2) {
                mostrado.archivos = QStringLiteral("No se generaron archivos.");
            } else if (!fetch) {
                mostrado.archivos = QStringLiteral("Los archivos quedaron en el servidor: ") +
                                    VarToStr(output.at(1)) + QStringLiteral(", ") +
                                    VarToStr(output.at(2));
            } else if (entregados.size() == 2) {
                mostrado.archivos =
                    QStringLiteral("Archivos entregados:\n") + entregados.join(QLatin1Char('\n'));
                mostrado.carpeta =
                    ExcludeTrailingPathDelimiter(ExtractFilePath(entregados.first()));
                mostrado.cabecera = entregados.first();
            } else {
                mostrado.archivos = QStringLiteral(
                    "Los archivos no se entregaron a la carpeta pública (ver errores).");
            }
            MostrarResultado(mostrado);
        }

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

void TFrmVorpane::endRun(Corrida& run) {
    std::exception_ptr failure;
    try {
        PgeProceso->setCurrentWidget(ts1);
        RequireDtmGnLibre().LimpiarRegistroProc(DCOMCnction, Application().CodigoEmpresa(),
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
    TDtmGnLibre& lib = RequireDtmGnLibre();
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

// Copies the fetched files into the public folder as one pair, or none of them; the pair
// that earlier runs delivered for the company and date goes into "Reemplazados/", so the
// folder holds one current pair. Returns the delivered paths, or none.
QStringList TFrmVorpane::Entregar(const QStringList& locales) {
    TDtmGnLibre& lib = RequireDtmGnLibre();
    if (locales.size() < 2) {
        for (const QString& local : locales)
            lib.GrabarLogQ2Cli(QStringLiteral("No se entregó el archivo ") +
                               QuotedStr(ExtractFileName(local)) +
                               QStringLiteral(" a la carpeta pública: falta el otro archivo de "
                                              "la interfaz."));
        return {};
    }
    const QString publicFolder = TrimControl(
        RequireDtmVorpane().QryGnPakac.FieldByName(QStringLiteral("ARC_PHAT")).AsString());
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
    if (prepared)
        entrega.RetirarAnteriores(ExtractFileName(locales.first()));
    if (prepared && entrega.Publicar(failedFile, code))
        return {entrega.Destino(locales[0]), entrega.Destino(locales[1])};
    if (prepared) {
        uploadFailed(failedFile, code);
        DeleteFile(CarpetaTrabajo() + ExtractFileName(failedFile));
    }
    lib.GrabarLogQ2Cli(QStringLiteral("Los archivos de la interfaz no se entregaron en ") +
                       QuotedStr(publicFolder) +
                       QStringLiteral(": la carpeta pública conserva lo que tenía."));
    return {};
}

} // namespace qv
