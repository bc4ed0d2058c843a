#pragma once

#include "framework/frmformaprocesos.h"
#include "platform/datetime.h"
#include "run/rundelivery.h"

#include <QString>
#include <QStringList>
#include <cstdint>
#include <memory>
#include <optional>

class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;

namespace qv {

class TClientDataSet;
class TDBGrid;
class THistorialCorridas;
struct CorridaHistorial;
struct TotalesCorrida;
class TThLiquidador;
class TGauge;
class TQsFecha;
struct DesenlaceCorrida;

/// @brief The process form of the SAP interface generation: the process date and the
/// authorised SAP user, the list of interface records of the current company, the
/// progress page of a run, the button of the error report, the check that writes nothing
/// and the panel of what the last run delivered.
///
/// Needs DtmGnLibre and DtmVorpane to exist; its construction runs FormCreate.
class TFrmVorpane : public TFrmFormaProcesos {
    Q_OBJECT
    /// True while a run waits for its worker (hosts read it before they unload the plug-in).
    Q_PROPERTY(bool procesando READ Procesando)

  public:
    explicit TFrmVorpane(QWidget* parent = nullptr);
    ~TFrmVorpane() override;

    void FormCreate() override;
    void cmbEmpresaChange() override;

    void QsFecProcClick();
    /// @throws Exception "Formato de Fecha Invalido!!!".
    void EdtFecProcExit();
    /// @brief Enter in the date field: checks the date as on leaving the field, then lists
    /// as "Consultar" does. @throws the errors of both.
    void EdtFecProcReturn();
    void QSDBQbe1SetupParametros();
    void DtsFrmStateChange();
    void PgeProcesoResize();
    /// @brief The generation run: checks, the question when the company and date were
    /// delivered before, then the worker on the server, and returns; the worker's end
    /// continues it with the delivery of the two files (the earlier pair of the company and
    /// date moved into "Reemplazados/"), the outcome message, the result panel and the
    /// clean-up, then CorridaTerminada. A click while a run waits is ignored.
    void BitBtnAceptaClick() override;
    /// @brief The generation's checks on the server without any file written: the report of
    /// rejected documents and the result panel's totals. Ignored while a run waits.
    void btnValidarClick();
    /// @brief Refreshes the progress display from the registry and arms the status timer.
    void btnActualizarClick();
    /// @brief Opens the error report of the session's log.
    void btnErroresClick();
    /// @brief True from a run's start until its end.
    bool Procesando() const { return m_run != nullptr; }
    /// @brief The lines of the last run's error report as plain text, one per line, for a
    /// run without a display; the reason, when they cannot be read. Never throws.
    Q_INVOKABLE QString TextoErrores();
    /// @brief What the result panel shows: its title, one "caption value" a line, then where
    /// the files are; empty while it is hidden.
    Q_INVOKABLE QString TextoResultado() const;

    /// @brief The panel's buttons: the public folder in the desktop's file manager, the
    /// error report, the delivered pair in the window's own viewer (TFrmVisorInterfaz).
    void btnAbrirCarpetaClick();
    void btnVerArchivoClick();
    /// @brief The page of the company's runs from the journal, newest first.
    /// @throws Exception when the server cannot give them.
    void btnHistorialClick();

    /// @brief The per-user working folder of the fetched files: TEMP/Tavenor/<user>/, else
    /// $XDG_CACHE_HOME/Tavenor/<user>/ (normally ~/.cache).
    static QString CarpetaTrabajo();

    /// @brief Checks the inputs of a run and the company's delivery row; returns normally
    /// when all hold, and the run then delivers where the row says.
    /// @throws Exception with the message of the first check that fails.
    void VerificarDatos();

    QLabel* Label2 = nullptr;
    QLineEdit* EdtFecProc = nullptr;
    TQsFecha* QsFecProc = nullptr;
    QLabel* Label1 = nullptr;
    QLineEdit* EdtUsuario = nullptr;
    QLabel* lblQBEGrid = nullptr;
    /// @brief "Filtro activo: <criteria>" above the grid while criteria narrow the list.
    QLabel* lblFiltro = nullptr;
    /// @brief Below the grid: the listed records' debits, credits and their difference.
    QLabel* lblTotales = nullptr;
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
    QPushButton* btnValidar = nullptr;
    /// @brief "Historial": the page of the company's earlier runs.
    QPushButton* btnHistorial = nullptr;
    THistorialCorridas* TbsHistorial = nullptr;

    /// @brief What the last run delivered, from the closing of its outcome box until the
    /// next listing.
    QGroupBox* GrpResultado = nullptr;
    QLabel* LblDocumentosTitulo = nullptr;
    QLabel* LblDocumentos = nullptr;
    QLabel* LblRechazados = nullptr;
    QLabel* LblLineas = nullptr;
    QLabel* LblDebitos = nullptr;
    QLabel* LblCreditos = nullptr;
    QLabel* LblFechaResultado = nullptr;
    QLabel* LblSesionResultado = nullptr;
    QLabel* LblUsuarioSapResultado = nullptr;
    QLabel* LblArchivos = nullptr;
    /// @brief What else the clerk should know of the run: documents split into parts, the
    /// earlier pair moved aside.
    QLabel* LblAvisoResultado = nullptr;
    QPushButton* btnAbrirCarpeta = nullptr;
    QPushButton* btnVerErrores = nullptr;
    QPushButton* btnVerArchivo = nullptr;

    /// @brief Start time of the current run.
    TDateTime gDtHorInic = 0;

  signals:
    /// @brief A run (or a check) has ended: its outcome was shown and its worker is gone.
    void CorridaTerminada();

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    /// @brief The first time the form is shown, the keyboard goes to the process date.
    void showEvent(QShowEvent* event) override;

  private:
    struct Corrida;
    class Transporte;
    // What the result panel shows of a run.
    struct Resultado {
        bool validacion = false;
        int64_t documentos = 0;
        int64_t lineas = 0;
        int64_t rechazados = 0;
        double debitos = 0;
        double creditos = 0;
        int64_t partes = 0;       ///< documents of the header file (a split one counts its parts)
        QStringList reemplazados; ///< where the earlier pair of the company and date went
        QString fecha;
        int32_t sesion = 0;
        QString usuarioSap;
        QString archivos; ///< where the files are, as the panel says it
        QString carpeta;  ///< the public folder, when the pair was delivered
        QString cabecera; ///< the delivered header file
        QString detalle;  ///< the delivered item file
        bool conErrores = false;
    };
    void Correr(bool soloValidar);
    void IniciarCorrida(bool soloValidar);
    void TerminarCorrida();
    void Concluir(Corrida& run);
    void MostrarDesenlace(bool soloValidar, bool conErrores, const QString& entregado);
    Resultado resultadoDe(const Corrida& run, const DesenlaceCorrida& desenlace,
                          const run::RunDelivery& entrega, bool conErrores) const;
    QString RecuperarArchivo(const QString& serverPath, QString& motivo);
    void keepTheReasonWhenNothingSaysIt(const Variant& output);
    void verificarEntradas();
    bool ConfirmarFiltro(int registros);
    bool ConfirmarRegeneracion();
    void MostrarResultado(const Resultado& resultado);
    static QString avisoDe(const Resultado& resultado);
    void OcultarResultado();
    void cerrarRegistros();
    void bloquearEntradas(bool bloquear);
    void endRun();
    void buildControls();
    void buildProgressPage();
    void buildResultPanel();
    void buildHistoryPage();
    void buildButtonRow();
    void ordenDeTabulacion();
    static QString EncabezadoDelReporte(bool soloValidar, const QString& fecha, int32_t sesion,
                                        const QString& usuarioSap,
                                        const std::optional<TotalesCorrida>& totales);
    void abrirArchivosDeCorrida();
    void abrirErroresDeCorrida();
    QString archivoLocalDeCorrida(const CorridaHistorial& corrida, const QString& nombre);
    void MostrarTotales(const TClientDataSet& records);
    bool m_progressTabVisible = false;
    QString m_carpetaResultado; ///< the public folder of the panel's files, or empty
    QString m_archivoResultado; ///< the delivered header file, or empty
    QString m_detalleResultado; ///< the delivered item file, or empty
    bool m_shown = false;
    run::DeliveryTarget m_destino; ///< where the run delivers, as VerificarDatos found it
    // The run under way, from its start until its end.
    std::shared_ptr<Corrida> m_run;
    // The context of the form's connections to its controls and its data source: it goes
    // with this part of the object (also when the construction fails), before the base and
    // the controls are destroyed, so none of them calls back into a form no longer there.
    QObject m_context;
};

} // namespace qv
