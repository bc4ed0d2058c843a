#pragma once

#include "client/sclientdataset.h"
#include "client/sdcomconnection.h"
#include "datasource.h"

#include <QWidget>

class QComboBox;
class QLabel;
class QPushButton;
class QVBoxLayout;
class QHBoxLayout;

namespace qv {

class TQSDBQbe;

/// @brief The base form of the host's processes.
///
/// It holds the form's server connection `DCOMCnction`, the data source `DtsFrm`, the
/// query-by-example control `QSDBQbe1`, the button panel `PnlOkCancel` with `BitBtnAcepta`,
/// the company selector `cmbEmpresa` and the company dataset (`QryGnEmpre`, the current
/// company's name, tax id, country and logo). Derived forms put their controls in
/// `PnlContenido` and call FormCreate from their constructor.
class TFrmFormaProcesos : public QWidget {
    Q_OBJECT
    /// The code of the company the form works on; hosts follow it through its notify signal.
    Q_PROPERTY(int empresa READ Empresa NOTIFY EmpresaCambiada)

  public:
    explicit TFrmFormaProcesos(QWidget* parent = nullptr);
    /// @brief Ends the form's session on the server; a failure to tell it is ignored.
    ~TFrmFormaProcesos() override;

    /// @brief Opens `DCOMCnction` from the session (server computer, the identity set on
    /// it), logs the host user in and fills the session globals from the reply, lists the
    /// user's companies and selects the session's company.
    /// @throws Exception when the server cannot be reached or refuses the log-in.
    virtual void FormCreate();

    /// @brief After the user picked another company: the application tag and the company
    /// dataset follow it.
    virtual void cmbEmpresaChange();

    virtual void CambiarTamano(int width, int height);
    virtual void CambiarAltura(int height);

    /// @brief Selects a company of the list as the user would (for hosts and tests).
    /// @throws Exception (General) for a company the user may not use.
    void SeleccionarEmpresa(int code);
    /// @brief The code of the company selected in `cmbEmpresa`, 0 before the list is filled.
    int Empresa() const;

    /// @brief The notes: the title of the process and the form's name.
    QString Titulo;
    QString NombreForma;

    SDCOMConnection DCOMCnction;
    TDataSource DtsFrm;
    SClientDataSet QryGnEmpre{QStringLiteral("QryGnEmpre")};

    TQSDBQbe* QSDBQbe1 = nullptr;
    QWidget* PnlOkCancel = nullptr;
    QHBoxLayout* PnlOkCancelLayout = nullptr;
    QPushButton* BitBtnAcepta = nullptr;
    QComboBox* cmbEmpresa = nullptr;
    QWidget* PnlContenido = nullptr;

    /// @brief Called when BitBtnAcepta is clicked; errors are shown with the standard error
    /// display.
    virtual void BitBtnAceptaClick() {}

  signals:
    /// @brief After the user (or SeleccionarEmpresa) picked another company, once
    /// cmbEmpresaChange has run.
    void EmpresaCambiada(int codigo);

  private:
    void refreshCompanyDataSet();
    QLabel* m_lblEmpresa = nullptr;
    bool m_fillingCompanies = false;
};

} // namespace qv
