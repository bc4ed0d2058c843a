#pragma once

#include "client/sclientdataset.h"
#include "errorreportdata.h"
#include "errorreportlayout.h"
#include "log/logstate.h"
#include "platform/clientdataset.h"
#include "platform/variant.h"

#include <QString>
#include <cstdint>

class QWidget;

namespace qv {

/// @brief `line` with every amount in it written as the grid writes amounts (the separators
/// of the format settings): the server writes them plainly, digits, a point and two decimals
/// ("19715310.00"); numbers without exactly two decimals (dates, codes, versions) stay.
QString WithGridAmounts(const QString& line);

/// @brief The error report of a run: the lines collected in memory (CdsRptErrores), then the
/// lines stored under the run's log number (QryGnDloge, from the provider "DtsPGnDloge"),
/// under the company's header, laid out by RptErrores; their amounts as the grid writes
/// them.
class TGnReporteErrores : public virtual TGnEstadoLog {
  public:
    TGnReporteErrores();
    ~TGnReporteErrores() override;

    /// @brief Stored error lines; parameters PSM_COD_EMPR, PIN_RMT_LOGP and PST_COD_PROG.
    SClientDataSet QryGnDloge{QStringLiteral("QryGnDloge")};
    /// @brief What CopiarErrores loads: one memo field TEX_EROR.
    TClientDataSet CdsRptErrorAux;
    /// @brief The report; it keeps the pages of the last preparation. Tests replace its
    /// preview runner.
    ErrorReportLayout RptErrores;

    /// @brief Binds the company dataset (its current row gives logo, name and tax
    /// identifier), opens QryGnDloge on the same server connection for gSmCodigoEmpresa and
    /// `pInSessionID` (PST_COD_PROG stays unset), prepares the report afresh and shows its
    /// preview over `pParent`. `pBoCliente` is not consulted.
    /// @throws the errors of opening QryGnDloge (the report is then not shown); Exception
    /// (General) without a graphical application.
    void GenerarRptError(int32_t pInSessionID, SClientDataSet& pQryGnEmpre, bool pBoCliente,
                         QWidget* pParent = nullptr);
    /// @brief The lines the report of `pInSessionID` would print, in its order (the
    /// in-memory lines, then the stored ones), as plain text without the bold markup: for a
    /// run without a display. @throws the errors of opening QryGnDloge.
    QStringList LineasRptError(int32_t pInSessionID, SClientDataSet& pQryGnEmpre);
    /// @brief Appends the TEX_EROR of every row of an XML data packet, cut at 1024
    /// characters, to the in-memory error list.
    /// @throws Exception (DataPacket) for a text that is no data packet; Exception (General)
    /// for a packet without TEX_EROR; nothing is appended in either case.
    void CopiarErrores(const QString& pStErrores);
    /// @brief The value hook of the report's variables, by exact name: "gStCodUsua",
    /// "gStNomProg" (the program code), "gStTituloReporte" ("Reporte Errores" when the title
    /// setting is one blank) and "gStRptDefinicion"; any other name leaves `Value` untouched.
    void RptErroresGetValue(const QString& VarName, Variant& Value);

  private:
    void abrirLineas(int32_t pInSessionID, SClientDataSet& pQryGnEmpre);
    /// @brief What the report prints now: the bound company's current row, the variables
    /// and both lists, prepared at `preparedAt`.
    ErrorReportData DatosReporte(TDateTime preparedAt);
    QString variable(const char* name);

    SClientDataSet* m_qryGnEmpre = nullptr;
};

} // namespace qv
