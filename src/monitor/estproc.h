#pragma once

#include "platform/datetime.h"

#include <QObject>
#include <QPointer>
#include <cstdint>
#include <functional>
#include <memory>

class QEventLoop;
class QLabel;
class QTimer;

namespace qv {

class SClientDataSet;
class SDCOMConnection;
class TClientDataSet;
class TDataSet;
class TGauge;

/// @brief Interval of the status timer.
inline constexpr int kEstIntervaloMs = 19980;
/// @brief Each server-mode refresh ends with two pauses of this length.
inline constexpr int kEstPausaMs = 666;

/// @brief The monitor's pauses and its reading of the server clock, replaceable so tests
/// run fast and deterministic; the production values above never change.
struct MonitorHooks {
    /// Waits the given milliseconds. Default: a wait that keeps the event loop running, so
    /// the window answers during the pauses of a refresh.
    std::function<void(int milliseconds)> sleep;
    /// The server's current date-time. Default: `BuscarFechaServidor` on the connection, or
    /// the client's clock when there is no connection (local mode).
    std::function<TDateTime(SDCOMConnection* connection)> serverNow;
};

/// @brief Installs `hooks` (an empty member means the default) and returns the previous ones.
MonitorHooks SetMonitorHooks(MonitorHooks hooks);

/// @brief The progress display of a run: reads the server's process registry `GN_RGPRO`
/// (provider "DtsPGnRgpro") and shows the employee processed last, the time elapsed, the
/// item counter, an optional step description and a gauge that turns from green through
/// yellow to red.
///
/// One monitor per loaded plug-in (see IniciarEstado); everything runs on the user-interface
/// thread. The gauge, the labels and the connection belong to the process form: the monitor
/// only refers to them, and a refresh whose gauge or labels are gone shows nothing. The
/// timer is owned by the application object. Message processing inside a refresh may start
/// another refresh or even destroy the monitor (LiberarEstado); the refresh then ends
/// without touching it.
class TEstTimer : public QObject {
    Q_OBJECT

  public:
    /// @brief Creates the timer: a child of the application object, disabled, interval
    /// kEstIntervaloMs, its event bound to TimerActualizar for as long as the monitor lives.
    TEstTimer();
    /// @brief Frees the timer (no event reaches the monitor afterwards) and the datasets.
    ~TEstTimer() override;
    TEstTimer(const TEstTimer&) = delete;
    TEstTimer& operator=(const TEstTimer&) = delete;

    /// @brief The timer event: ActEstado. An error goes to the standard error display and
    /// the timer goes on.
    void TimerActualizar(QObject* Sender);

    /// @brief One refresh of the display from the registry (server mode) or the in-memory
    /// dataset (local mode); in server mode it ends with two pauses of kEstPausaMs, during
    /// which events go on. A refresh asked for while one is under way does nothing.
    /// @throws the errors of opening the registry and of reading the server clock.
    void ActEstado();

    /// @brief The set-up of a run (IniciarEstado).
    void Iniciar(TGauge* pGgeBarra, int32_t pInCantRegis, QLabel* pLblInfo, QLabel* pLblTiempo,
                 QLabel* pLblItemActual, QLabel* pLblDesProc, bool pBoLocal);
    /// @brief A refresh on demand that arms the timer (ActualizarEstado).
    /// @throws what ActEstado throws; the timer then stays disabled.
    void Actualizar(SDCOMConnection* pDComCnction, int16_t pSmCodEmpr, int32_t pInSessionID,
                    TGauge* pGgeBarra, QLabel* pLblInfo, QLabel* pLblTiempo, QLabel* pLblItemActual,
                    TDateTime pDtHorInic, QLabel* pLblDesProc);

    /// @brief Stops the timer; a later ActualizarEstado arms it again.
    void Detener();

    /// @brief The end of a run: stops the timer and refreshes the display once more from the
    /// registry (without the pauses), so it shows where the run ended. Called from inside a
    /// refresh (its pauses let events run), it cuts that refresh's pauses short instead and
    /// returns false: call it again once the events ran.
    /// @throws what ActEstado throws; the timer is stopped anyway.
    bool Terminar();

    /// @brief The polling timer (owned by the application object).
    QTimer* Timer() const;
    /// @brief The in-memory registry of local mode (filled by the caller), or null.
    TClientDataSet* KdsGnRgpro() const { return FKdsGnRgpro.get(); }
    /// @brief The registry read from the server, or null before the first server refresh.
    SClientDataSet* CdsGnRgpro() const { return FCdsGnRgpro.get(); }
    int32_t CantRegis() const { return FCantRegis; }
    double ColorRojo() const { return FColorRojo; }
    double ColorVerde() const { return FColorVerde; }
    double PasosDeColor() const { return FPasosDeColor; }
    bool Local() const { return FBoLocal; }

  private:
    void StoreDisplay(TGauge* gauge, QLabel* info, QLabel* tiempo, QLabel* itemActual,
                      QLabel* desProc);
    TDataSet& OpenRegistry();
    bool DisplayGone() const;
    void ShowRow(const TDataSet& registro);
    void AdvanceColour();
    void refresh(bool withPauses);

    SDCOMConnection* FDComCnction = nullptr;
    QPointer<QTimer> FTimer;
    int16_t FCodEmpr = 0;
    int32_t FCantRegis = 0;
    int32_t FInSessionID = 0;
    QPointer<TGauge> FBarra;
    QPointer<QLabel> FLblDesProc;
    QPointer<QLabel> FLblInfo;
    QPointer<QLabel> FLblTiempo;
    QPointer<QLabel> FLblItemActual;
    std::unique_ptr<SClientDataSet> FCdsGnRgpro;
    std::unique_ptr<TClientDataSet> FKdsGnRgpro;
    TDateTime FDtHorInic = 0;
    double FColorRojo = 0;
    double FColorVerde = 255;
    double FPasosDeColor = 0;
    bool FBoLocal = false;
    bool m_refreshing = false;    ///< a refresh is under way (its pauses let events run)
    bool m_cutPauses = false;     ///< the refresh under way skips what is left of its pauses
    QPointer<QEventLoop> m_pause; ///< the pause under way, if any
};

/// @brief The plug-in's monitor, or null before the first IniciarEstado/ActualizarEstado
/// and after LiberarEstado.
TEstTimer* EstTimer();

/// @brief Prepares the display of a run, creating the monitor when it does not exist.
///
/// Replaces the registry dataset (in local mode a new, empty in-memory one), stores the
/// total, the gauge and the labels (the description label only when given), shows an empty
/// employee, "0D:0H:0M:0S", "0 de <total>" and "Procesando..." in a given description label,
/// and sets the gauge to 0 of `pInCantRegis`, pure green. The colour step is 510 / total; a
/// total of 0 or less gives a step of 0 (the colour then stays green). Neither reads the
/// registry nor starts the timer.
void IniciarEstado(TGauge* pGgeBarra, int32_t pInCantRegis, QLabel* pLblInfo, QLabel* pLblTiempo,
                   QLabel* pLblItemActual, QLabel* pLblDesProc = nullptr, bool pBoLocal = false);

/// @brief Refreshes the display at once from the registry rows of the company and session
/// and arms the timer (unless in local mode), which restarts its interval.
///
/// Before any IniciarEstado it creates the monitor first, in server mode with a total of 0.
/// @throws the errors of opening the registry and of reading the server clock; the timer
/// then stays disabled.
void ActualizarEstado(SDCOMConnection& pDComCnction, int16_t pSmCodEmpr, int32_t pInSessionID,
                      TGauge* pGgeBarra, QLabel* pLblInfo, QLabel* pLblTiempo,
                      QLabel* pLblItemActual, TDateTime pDtHorInic, QLabel* pLblDesProc = nullptr);

/// @brief The end of a run (TEstTimer::Terminar); true at once when there is no monitor.
/// @throws what the last refresh throws.
bool TerminarEstado();

/// @brief Stops the timer and destroys the monitor (and its timer), so no timer event can
/// reach it; for the plug-in's unload. Nothing happens when there is no monitor.
void LiberarEstado();

} // namespace qv
