#include "pluginsession.h"

#include "embeddedserver.h"
#include "framework/applicationobject.h"
#include "framework/hostparameters.h"
#include "framework/hostsession.h"
#include "framework/qtspanish.h"
#include "gnlibre/dtmgnlibre.h"
#include "platform/formatsettings.h"
#include "process/dtmvorpane.h"
#include "process/frmvorpane.h"
#include "process/modules.h"

#include <cstdio>

namespace qv {
namespace {

// A function-local static, built on first use, so it does not depend on the order of static
// initialisation.
std::function<void(const QString&)>& observer() {
    static std::function<void(const QString&)> instance;
    return instance;
}

// Hosts that load the library with dlopen cannot register an observer: they can ask for
// the same events on standard error with QVORPANE_TRACE_MODULES.
void trace(const QString& event) {
    // An observer takes precedence: with one set, the environment variable is not consulted.
    if (observer())
        observer()(event);
    else if (qEnvironmentVariableIsSet("QVORPANE_TRACE_MODULES"))
        std::fprintf(stderr, "qvorpane: %s\n", event.toUtf8().constData());
}

// The load's part of the session: what the host passed and the server object's identity.
// What the log-in answered stays: a second load keeps the form, and the form its log-in.
void loadSession(HostSession& session, const LoadArguments& a) {
    session.taskWindow = a.handleTareas;
    session.server = a.servidor;
    session.user = a.usuario;
    session.password = a.password;
    session.company = a.empresa;
    session.parameters = a.parametros;
    session.alias = a.aliasCnx;
    if (!TrimControl(session.parameters).isEmpty())
        CargarParametros(QString(session.parameters), session.parameterWords, session.parameters);
    session.protocol = a.protocolo;
    session.serverGuid = ServerGuid();
    session.serverName = ServerName();
    session.serverGuidNet = ServerGuidNet();
    session.serverNameNet = ServerNameNet();
    session.publicKeyToken = PublicKeyToken();
    SplitVersionFecha(a.versionFecha, session.clientVersion, session.clientDate);
}

// Creates just the modules that are missing, so a second Load without an Unload keeps the existing
// ones. The form comes last because its constructor requires both data modules.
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
    // "3.2;01/02/2024" has its separator at 3: version "3.2", date "01/02/2024". With "3.2;a;b"
    // the date is "a;b".
    version = separator < 0 ? text : text.left(separator);
    fecha = separator < 0 ? QString() : text.mid(separator + 1);
}

uintptr_t PluginSession::Load(const LoadArguments& arguments) {
    InstallEmbeddedServer();
    InstallQtSpanish(); // without the translations Qt's dialogs stay in English
    // Every date the form shows reads as the clerk types it: two-digit day and month.
    FormatSettings().ShortDatePattern = TwoDigitDayAndMonth(FormatSettings().ShortDatePattern);
    loadSession(CurrentSession, arguments);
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
