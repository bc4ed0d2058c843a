#pragma once

#include <QDialog>
#include <QString>

class QLabel;
class QLineEdit;
class QSortFilterProxyModel;
class QStandardItemModel;
class QTableView;

namespace qv {

/// @brief The delivered pair in the window: the header file and the item file as read-only
/// tables of their tab-separated fields under their column names, the items of the header
/// document selected (all of them without a selection), and a search over both.
///
/// The files are read when it opens; text that is not UTF-8 is read as ISO-8859-1 (the
/// encoding of non-Unicode SAP systems).
class TFrmVisorInterfaz final : public QDialog {
    Q_OBJECT

  public:
    /// @throws Exception (InOut) when a file cannot be read.
    TFrmVisorInterfaz(const QString& cabecera, const QString& detalle, QWidget* parent = nullptr);

    /// @brief Rows shown now: all the headers that match the search; the items of the
    /// selected document (or all) that match it.
    int FilasCabecera() const;
    int FilasDetalle() const;
    /// @brief Selects the header row `row` (of those shown), as a click does.
    void SeleccionarDocumento(int row);
    /// @brief The text of the search, as typing it does.
    void Buscar(const QString& text);

    QTableView* TblCabecera = nullptr;
    QTableView* TblDetalle = nullptr;
    QLineEdit* EdtBuscar = nullptr;
    QLabel* LblDetalle = nullptr;

  private:
    void documentoElegido();
    void todasLasPartidas();
    QStandardItemModel* m_cabecera = nullptr;
    QStandardItemModel* m_detalle = nullptr;
    QSortFilterProxyModel* m_cabeceraVista = nullptr;
    QSortFilterProxyModel* m_documentoVista = nullptr; ///< the items of the chosen document
    QSortFilterProxyModel* m_detalleVista = nullptr;   ///< and the search over them
    QString m_nombreDetalle;
};

} // namespace qv
