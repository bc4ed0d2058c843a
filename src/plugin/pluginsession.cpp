#include "pluginsession.h"

#include "embeddedserver.h"
#include "framework/applicationobject.h"
#include "framework/hostparameters.h"
#include "framework/qtspanish.h"
#include "framework/sessionglobals.h"
#include "gnlibre/dtmgnlibre.h"
#include "platform/formatsettings.h"
#include "process/dtmvorpane.h"
#include "process/frmvorpane.h"
#include "process/modules.h"

#include <cstdio>

namespace qv {
namespace {

std::function<void(const QString&)>& observer() {
    static std::function<void(const QString&)> instance;
    return instance;
}

// Hosts that load the library with dlopen cannot register an observer: they can ask for
// the same events on standard error with QVORPANE_TRACE_MODULES.
void trace(const QString& event) {
    if (observer())
        observer()(event);
    else if (qEnvironmentVariableIsSet("QVORPANE_TRACE_MODULES"))
        std::fprintf(stderr, "qvorpane: %s\n", event.toUtf8().constData());
}

void storeSession(const LoadArguments& a) {
    gHandleTareas = a.handleTareas;
    gStParSrv = a.servidor;
    gStParUsu = a.usuario;
    gStParPas = a.password;
    gStParEmp = a.empresa;
    gStParHpv = a.parametros;
    gStAliasCnx = a.aliasCnx;
    if (!TrimControl(gStParHpv).isEmpty())
        CargarParametros(QString(gStParHpv), gSlParams, gStParHpv);
    gStProtocolo = a.protocolo;
    gStServerGUID = ServerGuid();
    gStServerName = ServerName();
    gStServerGUIDNet = ServerGuidNet();
    gStServerNameNet = ServerNameNet();
    gStPublicKeyToken = PublicKeyToken();
    SplitVersionFecha(a.versionFecha, gStVersionCliente, gStFechaCliente);
}

void createModules() {
    if (!DtmGnLibre) {
        DtmGnLibre = new TDtmGnLibre(&Application());
        DtmGnLibre->setObjectName(QStringLiteral("DtmGnLibre"));
        trace(QStringLiteral("create DtmGnLibre"));
    }
    if (!DtmVorpane) {
        DtmVorpane = new TDtmVorpane(&Application());
        trace(QStringLiteral("create DtmVorpane"));
    }
    if (!FrmVorpane) {
        FrmVorpane = new TFrmVorpane();
        trace(QStringLiteral("create FrmVorpane"));
    }
}

} // namespace

void SplitVersionFecha(const QString& text, QString& version, QString& fecha) {
    const qsizetype separator = text.indexOf(QLatin1Char(';'));
    version = separator < 0 ? text : text.left(separator);
    fecha = separator < 0 ? QString() : text.mid(separator + 1);
}

uintptr_t PluginSession::Load(const LoadArguments& arguments) {
    InstallEmbeddedServer();
    InstallQtSpanish(); // without the translations Qt's dialogs stay in English
    // Every date the form shows reads as the clerk types it: two-digit day and month.
    FormatSettings().ShortDatePattern = TwoDigitDayAndMonth(FormatSettings().ShortDatePattern);
    storeSession(arguments);
    createModules();
    return static_cast<uintptr_t>(FrmVorpane->winId());
}

void PluginSession::Unload() {
    // An unload that comes while a run waits (the host closing its window): the form's
    // destruction lets the worker finish and ends the run, its pair left undelivered.
    if (FrmVorpane) {
        FrmVorpane->close();
        delete FrmVorpane;
        trace(QStringLiteral("destroy FrmVorpane"));
    }
    if (DtmVorpane) {
        delete DtmVorpane;
        trace(QStringLiteral("destroy DtmVorpane"));
    }
    if (DtmGnLibre) {
        delete DtmGnLibre;
        trace(QStringLiteral("destroy DtmGnLibre"));
    }
    RemoveQtSpanish();
}

void PluginSession::CambiarAltura(int32_t height) {
    if (FrmVorpane)
        FrmVorpane->CambiarAltura(height);
}

void PluginSession::CambiarTamano(int32_t width, int32_t height) {
    if (FrmVorpane)
        FrmVorpane->CambiarTamano(width, height);
}

void PluginSession::SetLifecycleObserver(std::function<void(const QString&)> o) {
    observer() = std::move(o);
}

} // namespace qv
