#include "estproc.h"

#include "client/sclientdataset.h"
#include "client/sdcomconnection.h"
#include "framework/applicationobject.h"
#include "framework/gauge.h"
#include "framework/hostparameters.h"
#include "framework/messagedisplay.h"
#include "lib/stopwatch.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QLabel>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <utility>

namespace qv {
namespace {

const QString kProveedor = QStringLiteral("DtsPGnRgpro");
const QString kTiempoInicial = QStringLiteral("0D:0H:0M:0S");
const QString kProcesando = QStringLiteral("Procesando...");
constexpr double kMaxColor = 255;

std::unique_ptr<TEstTimer> gEstTimer;
// An empty hook selects the real behaviour; pausa and fechaServidor test for it at each call.
MonitorHooks gHooks;

// A pause that keeps the window alive: the event loop runs until the time is up, or until
// the end of the run cuts it short.
void waitWithEvents(int milliseconds, QPointer<QEventLoop>& current) {
    QEventLoop loop;
    current = &loop;
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    loop.exec();
}

// Without a connection this machine's clock is used; otherwise each call asks the server.
TDateTime realServerNow(SDCOMConnection* connection) {
    if (!connection)
        return Now();
    return connection->AppServer().Call(QStringLiteral("BuscarFechaServidor")).toDateTime();
}

void pausa(QPointer<QEventLoop>& current) {
    gHooks.sleep ? gHooks.sleep(kEstPausaMs) : waitWithEvents(kEstPausaMs, current);
}

TDateTime fechaServidor(SDCOMConnection* connection) {
    return gHooks.serverNow ? gHooks.serverNow(connection) : realServerNow(connection);
}

void mostrar(QLabel* label, const QString& text) {
    if (label)
        label->setText(text);
}

// A colour component truncated to an integer. The components are sums of steps, whose
// representation error must not cost a whole unit: 40 steps of 2.55 are 102, not 101.
uint32_t componente(double valor) {
    return static_cast<uint32_t>(std::trunc(valor + 1e-6));
}

// The Windows colour value of a red and green with no blue.
uint32_t colorDe(double rojo, double verde) {
    // Red fills the low byte and green the second one: full red is 255, full green is 65280.
    return componente(rojo) + componente(verde) * 256;
}

// 255 / (total / 2); a total that is not positive gives no step.
double pasosPara(int32_t total) {
    // A total of 80 gives 255 / 40 = 6.375 for each refresh shown. Dividing by 2.0 keeps the half
    // of an odd total exact: 5 gives 255 / 2.5 = 102.
    return total > 0 ? kMaxColor / (total / 2.0) : 0.0;
}

bool pasadaLaMitad(const TGauge& barra) {
    // The maximum is tested first to avoid a division by zero. Exactly half still counts as the
    // first half: 50 of 100 is false, 51 is true.
    return barra.MaxValue() > 0 && double(barra.Progress()) / barra.MaxValue() > 0.5;
}

// A COD_EMPL of 0 means there is nothing to show, and refresh then leaves the display as it is.
bool sinEmpleado(const TDataSet& registro) {
    return registro.FieldByName(QStringLiteral("COD_EMPL")).AsFloat() == 0;
}

TEstTimer& monitor() {
    // After LiberarEstado the next start or update builds a new monitor with fresh state.
    if (!gEstTimer)
        gEstTimer = std::make_unique<TEstTimer>();
    return *gEstTimer;
}

} // namespace

MonitorHooks SetMonitorHooks(MonitorHooks hooks) {
    // The previous hooks are returned so that the caller can put them back later.
    return std::exchange(gHooks, std::move(hooks));
}

TEstTimer::TEstTimer() : FTimer(new QTimer(&Application())) {
    FTimer->setInterval(kEstIntervaloMs);
    connect(FTimer, &QTimer::timeout, this, [this] { TimerActualizar(FTimer); });
}

TEstTimer::~TEstTimer() {
    // The timer's parent is the application, which may have deleted it already. The guarded
    // pointer is then null, and deleting null does nothing.
    delete FTimer.data();
}

void TEstTimer::TimerActualizar(QObject*) {
    // Exceptions must not escape into Qt's event loop, so a failure on a tick is shown here. A
    // direct call of ActEstado passes it to the caller instead.
    try {
        ActEstado();
    } catch (const std::exception& e) {
        ShowException(e, nullptr);
    }
}

void TEstTimer::StoreDisplay(TGauge* gauge, QLabel* info, QLabel* tiempo, QLabel* itemActual,
                             QLabel* desProc) {
    FBarra = gauge;
    FLblInfo = info;
    FLblTiempo = tiempo;
    FLblItemActual = itemActual;
    // A null description label keeps the one stored before, whereas the other widgets are replaced
    // even by null.
    if (desProc)
        FLblDesProc = desProc;
}

void TEstTimer::Iniciar(TGauge* pGgeBarra, int32_t pInCantRegis, QLabel* pLblInfo,
                        QLabel* pLblTiempo, QLabel* pLblItemActual, QLabel* pLblDesProc,
                        bool pBoLocal) {
    FBoLocal = pBoLocal;
    if (FBoLocal) {
        FKdsGnRgpro = std::make_unique<TClientDataSet>();
        FKdsGnRgpro->SetName(QStringLiteral("FKdsGnRgpro"));
    } else {
        FCdsGnRgpro = std::make_unique<SClientDataSet>(QStringLiteral("FCdsGnRgpro"));
        // OpenRegistry takes an empty parameter list as the sign to create its parameters.
        FCdsGnRgpro->Params().Clear();
    }
    FCantRegis = pInCantRegis;
    StoreDisplay(pGgeBarra, pLblInfo, pLblTiempo, pLblItemActual, pLblDesProc);

    mostrar(FLblInfo, QString());
    mostrar(FLblTiempo, kTiempoInicial);
    mostrar(FLblItemActual, QStringLiteral("0 de %1").arg(FCantRegis));
    // This tests the argument and not the stored label, so a label kept from an earlier call
    // retains its text.
    if (pLblDesProc)
        mostrar(pLblDesProc, kProcesando);

    FColorRojo = 0;
    FColorVerde = kMaxColor;
    FPasosDeColor = pasosPara(FCantRegis);
    if (FBarra) {
        FBarra->SetMaxValue(FCantRegis);
        FBarra->SetProgress(0);
        FBarra->SetForeColor(colorDe(FColorRojo, FColorVerde));
    }
}

void TEstTimer::Actualizar(SDCOMConnection* pDComCnction, int16_t pSmCodEmpr, int32_t pInSessionID,
                           TGauge* pGgeBarra, QLabel* pLblInfo, QLabel* pLblTiempo,
                           QLabel* pLblItemActual, TDateTime pDtHorInic, QLabel* pLblDesProc) {
    FDComCnction = pDComCnction;
    FCodEmpr = pSmCodEmpr;
    FInSessionID = pInSessionID;
    StoreDisplay(pGgeBarra, pLblInfo, pLblTiempo, pLblItemActual, pLblDesProc);
    FDtHorInic = pDtHorInic;

    // Stopping first means that no tick falls into this refresh and that the full interval counts
    // from its end. If the refresh throws, the timer stays stopped.
    FTimer->stop();
    const QPointer<TEstTimer> vivo = this;
    ActEstado();
    if (!vivo)
        return; // released while the refresh let events run
    // In local mode each further step of the display needs its own call.
    if (!FBoLocal)
        FTimer->start();
}

QTimer* TEstTimer::Timer() const {
    return FTimer;
}

void TEstTimer::Detener() {
    FTimer->stop();
}

TDataSet& TEstTimer::OpenRegistry() {
    if (!FCdsGnRgpro)
        FCdsGnRgpro = std::make_unique<SClientDataSet>(QStringLiteral("FCdsGnRgpro"));
    SClientDataSet& registro = *FCdsGnRgpro;
    // Closing first makes Open fetch the row anew with the current parameters.
    registro.Close();
    registro.SetRemoteServer(FDComCnction);
    registro.SetProviderName(kProveedor);
    TParams& params = registro.Params();
    if (params.Count() == 0) {
        params.CreateParam(ftSmallint, QStringLiteral("PSM_COD_EMPR"), ptInput);
        params.CreateParam(ftInteger, QStringLiteral("PIN_RMT_IPRO"), ptInput);
        params.CreateParam(ftString, QStringLiteral("PST_COD_PROG"), ptInput);
        params.CreateParam(ftString, QStringLiteral("PST_COD_USUA"), ptInput);
    }
    params.ParamByName(QStringLiteral("PSM_COD_EMPR")).SetAsSmallInt(FCodEmpr);
    params.ParamByName(QStringLiteral("PIN_RMT_IPRO")).SetAsInteger(FInSessionID);
    registro.Open();
    return registro;
}

bool TEstTimer::DisplayGone() const {
    // The description label is left out because it is optional; ShowRow tests it separately.
    return !FBarra || !FLblInfo || !FLblTiempo || !FLblItemActual;
}

// Requires that DisplayGone is false, which refresh checks just before, since the gauge and three
// of the labels are used here without a test.
void TEstTimer::ShowRow(const TDataSet& registro) {
    const TField& codEmpl = registro.FieldByName(QStringLiteral("COD_EMPL"));
    FLblInfo->setText(codEmpl.AsString() + QLatin1Char(' ') +
                      TrimControl(registro.FieldByName(QStringLiteral("NOM_EMPL")).AsString()));
    FLblTiempo->setText(TGnCronometro::TimeEllapsed(FDtHorInic, fechaServidor(FDComCnction)));

    const int32_t total = registro.FieldByName(QStringLiteral("NUM_RGPR")).AsInteger();
    // A total of zero or less in the row keeps the one already known, so the gauge does not lose
    // its range.
    if (total > 0 && total != FCantRegis) {
        FCantRegis = total;
        FBarra->SetMaxValue(total);
    }
    const QString descripcion =
        TrimControl(registro.FieldByName(QStringLiteral("DES_RGPR")).AsString());
    // An empty description leaves the previous text standing.
    if (FLblDesProc && !descripcion.isEmpty())
        FLblDesProc->setText(descripcion);

    const TField& item = registro.FieldByName(QStringLiteral("NRO_REGI"));
    FBarra->SetProgress(item.AsInteger());
    FLblItemActual->setText(item.AsString() + QStringLiteral(" de %1").arg(FCantRegis));
    // This has to follow SetProgress, because AdvanceColour chooses the half from the gauge's
    // progress.
    AdvanceColour();
    FBarra->SetForeColor(colorDe(FColorRojo, FColorVerde));
    FBarra->repaint();
}

void TEstTimer::AdvanceColour() {
    // The colour moves one step for each row shown, not for each item. With a total of 10 the step
    // is 51: rows 1 to 5 raise red from 0 to 255, turning green into yellow, and rows 6 to 10
    // lower green to 0, leaving red. The limits keep both parts within 0 to 255 when more
    // refreshes than items occur.
    if (pasadaLaMitad(*FBarra))
        FColorVerde = std::max(0.0, FColorVerde - FPasosDeColor);
    else
        FColorRojo = std::min(kMaxColor, FColorRojo + FPasosDeColor);
}

void TEstTimer::ActEstado() {
    refresh(true);
}

// Events run inside a refresh (after the row is shown and during the pauses): they may ask
// for another refresh, which then does nothing, or destroy this monitor, after which the
// refresh touches nothing of it.
void TEstTimer::refresh(bool withPauses) {
    if (m_refreshing)
        return;
    const bool local = FBoLocal;
    if (local && !(FKdsGnRgpro && FKdsGnRgpro->FindField(QStringLiteral("COD_EMPL"))))
        return;
    const QPointer<TEstTimer> vivo = this;
    m_refreshing = true;
    m_cutPauses = false;
    try {
        TDataSet& registro = local ? static_cast<TDataSet&>(*FKdsGnRgpro) : OpenRegistry();
        if (!sinEmpleado(registro) && !DisplayGone()) {
            ShowRow(registro);
            QCoreApplication::processEvents();
        }
        for (int i = 0; i < 2 && vivo && !local && withPauses && !m_cutPauses; ++i)
            pausa(m_pause);
    } catch (...) {
        if (vivo)
            m_refreshing = false;
        throw;
    }
    if (vivo)
        m_refreshing = false;
}

bool TEstTimer::Terminar() {
    FTimer->stop();
    if (m_refreshing) {
        m_cutPauses = true;
        if (m_pause)
            m_pause->quit();
        return false;
    }
    refresh(false);
    return true;
}

TEstTimer* EstTimer() {
    // The result is null until the first start or update and again after LiberarEstado; the
    // pointer stays owned here.
    return gEstTimer.get();
}

void IniciarEstado(TGauge* pGgeBarra, int32_t pInCantRegis, QLabel* pLblInfo, QLabel* pLblTiempo,
                   QLabel* pLblItemActual, QLabel* pLblDesProc, bool pBoLocal) {
    monitor().Iniciar(pGgeBarra, pInCantRegis, pLblInfo, pLblTiempo, pLblItemActual, pLblDesProc,
                      pBoLocal);
}

void ActualizarEstado(SDCOMConnection& pDComCnction, int16_t pSmCodEmpr, int32_t pInSessionID,
                      TGauge* pGgeBarra, QLabel* pLblInfo, QLabel* pLblTiempo,
                      QLabel* pLblItemActual, TDateTime pDtHorInic, QLabel* pLblDesProc) {
    monitor().Actualizar(&pDComCnction, pSmCodEmpr, pInSessionID, pGgeBarra, pLblInfo, pLblTiempo,
                         pLblItemActual, pDtHorInic, pLblDesProc);
}

bool TerminarEstado() {
    return !gEstTimer || gEstTimer->Terminar();
}

void LiberarEstado() {
    // An event inside a refresh may call this; the refresh then notices through its guarded
    // pointer and leaves the members alone.
    gEstTimer.reset();
}

} // namespace qv
