#pragma once

#include "runwire.h"

#include <QList>
#include <QWidget>

class QLabel;
class QPushButton;
class QTableWidget;

namespace qv {

/// @brief The page of the company's earlier runs: one row a run, newest first (process date,
/// session, user, SAP user, kind, result, documents, lines, totals, delivery, files), with
/// buttons that ask the form to open the selected run's files or its error report.
class THistorialCorridas final : public QWidget {
    Q_OBJECT

  public:
    explicit THistorialCorridas(QWidget* parent = nullptr);

    /// @brief Shows `corridas` (newest first), the first selected.
    void Mostrar(int empresa, const QList<CorridaHistorial>& corridas);
    /// @brief The selected run; null without one.
    const CorridaHistorial* Seleccionada() const;
    /// @brief Selects row `row`, as a click does.
    void Seleccionar(int row);

    QLabel* LblTitulo = nullptr;
    QTableWidget* TblCorridas = nullptr;
    QPushButton* btnArchivosCorrida = nullptr;
    QPushButton* btnErroresCorrida = nullptr;
    QPushButton* btnVolver = nullptr;

  signals:
    void VerArchivos();
    void VerErrores();
    void Volver();

  private:
    void seleccionCambiada();
    QList<CorridaHistorial> m_corridas;
};

/// @brief A stored date-time ("YYYY-MM-DD HH:MM:SS") as the form shows dates, with the time
/// when `conHora`.
QString FechaDeDiario(const QString& stored, bool conHora);

} // namespace qv
