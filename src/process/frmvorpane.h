#pragma once

#include "framework/frmformaprocesos.h"
#include "platform/datetime.h"

#include <memory>

class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;

namespace qv {

class TDBGrid;
class TThLiquidador;
class TGauge;
class TQsFecha;

/// @brief The process form of the SAP interface generation: the process date and the
/// authorised SAP user, the list of interface records of the current company, the
/// progress page of a run and the button of the error report.
///
/// Needs DtmGnLibre and DtmVorpane to exist; its construction runs FormCreate.
class TFrmVorpane : public TFrmFormaProcesos {
    Q_OBJECT

  public:
    explicit TFrmVorpane(QWidget* parent = nullptr);
    ~TFrmVorpane() override;

    void FormCreate() override;
    void cmbEmpresaChange() override;

    void QsFecProcClick();
    /// @throws Exception "Formato de Fecha Invalido!!!".
    void EdtFecProcExit();
    void QSDBQbe1SetupParametros();
    void DtsFrmStateChange();
    void PgeProcesoResize();
    /// @brief The generation run: checks, the worker on the server, the delivery of the two
    /// files, the outcome message and the clean-up. A click while a run waits is ignored.
    void BitBtnAceptaClick() override;
    /// @brief Refreshes the progress display from the registry and arms the status timer.
    void btnActualizarClick();
    /// @brief Opens the error report of the session's log.
    void btnErroresClick();
    /// @brief True while a run waits for its worker.
    bool Procesando() const { return m_running; }

    /// @brief The per-user working folder of the fetched files: TEMP/Tavenor/<user>/, else
    /// $XDG_CACHE_HOME/Tavenor/<user>/ (normally ~/.cache).
    static QString CarpetaTrabajo();

    /// @brief Checks the inputs of a run; returns normally when all hold.
    /// @throws Exception with the message of the first check that fails.
    void VerificarDatos();

    QLabel* Label2 = nullptr;
    QLineEdit* EdtFecProc = nullptr;
    TQsFecha* QsFecProc = nullptr;
    QLabel* Label1 = nullptr;
    QLineEdit* EdtUsuario = nullptr;
    QLabel* lblQBEGrid = nullptr;
    QStackedWidget* PgeProceso = nullptr;
    QWidget* ts1 = nullptr;
    TDBGrid* DBGrid1 = nullptr;
    QWidget* TbsProgreso = nullptr;
    QGroupBox* grp1 = nullptr;
    TGauge* GgePorProc = nullptr;
    QLabel* Label5 = nullptr;
    QLabel* LblNomEmpl = nullptr;
    QLabel* Label7 = nullptr;
    QLabel* LblEllapsed = nullptr;
    QLabel* LblItemActual = nullptr;
    QLabel* LblSubProc = nullptr;
    QPushButton* btnActualizar = nullptr;
    QPushButton* btnErrores = nullptr;

    /// @brief Start time of the current run.
    TDateTime gDtHorInic = 0;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void RecuperarArchivo(const QString& serverPath);
    void waitForWorker();
    void endRun();
    void buildControls();
    void buildProgressPage();
    bool m_progressTabVisible = false;
    bool m_running = false;
    std::unique_ptr<TThLiquidador> m_worker;
    // The context of the form's connections to its controls and its data source: it goes
    // with this part of the object (also when the construction fails), before the base and
    // the controls are destroyed, so none of them calls back into a form no longer there.
    QObject m_context;
};

} // namespace qv
