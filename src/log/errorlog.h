#pragma once

#include "platform/clientdataset.h"
#include "platform/datetime.h"
#include "platform/variant.h"

#include <QString>

#include <cstdint>

namespace qv {

class SDCOMConnection;

/// @brief The error log of a process run: the in-memory list of error lines, the identity
/// of the log, its error flag, and the server-side deletions of a previous log and of a
/// run's process registry.
class TGnLogErrores {
public:
    TGnLogErrores();
    virtual ~TGnLogErrores();

    int16_t gSmCodigoEmpresa = 0;
    QString gStCodUsua;
    QString gStCodProg;
    TDateTime gDtFecProc = 0;
    int32_t gInRmtLogP = 0;
    int32_t gInRmtThrd = 0;
    /// @brief An error line was written since the log was opened.
    bool gBoIndErro = false;

    /// @brief Report settings: title and definition line.
    QString gStTituloRpt;
    QString gStRptDefinicion;

    /// @brief The in-memory error list: one field TXT_ERRO of at most 1024 characters.
    TClientDataSet CdsRptErrores;

    /// @brief Opens a client-side log: cache mode off, error flag cleared, list emptied.
    void InicLog();

    /// @brief Appends "<b>" + code text + "</b>  " + the cleaned, trimmed message (cut at
    /// 1024 characters) to the in-memory list and sets the error flag.
    void GrabarLogCli(const Variant& pVaCodigo, const QString& pStMenErro);
    /// @brief Appends the cleaned, trimmed message (cut at 1024 characters).
    void GrabarLogQ2Cli(const QString& pStMenErro);

    /// @brief Sets `pDtHorFina` to the current client date and time.
    void CerrarLog(TDateTime pDtHorInic, TDateTime& pDtHorFina);

    /// @brief Deletes the stored error log (detail lines, then header) of a company, session,
    /// user and program through the server.
    /// @throws Exception "Error al Borrar el Detalle del Log de Errores: <text>" or
    /// "Error al Borrar el Log de Errores: <text>" when the server answers 1.
    void LimpiarLogErrores(SDCOMConnection& pDcomCnction, int16_t pSmCodEmpr,
                           int32_t pInSessionID, const QString& pStCodUsua,
                           const QString& pStCodProg);
    /// @brief Deletes the process registry rows of a run through the server.
    /// @throws Exception "Error al Borrar el Registro del Proceso: <text>" when the server
    /// answers 1.
    void LimpiarRegistroProc(SDCOMConnection& pDcomCnction, int16_t pSmCodEmpr,
                             int32_t pInSessionID, const QString& pStCodUsua,
                             const QString& pStCodProg);

    /// @brief The message with the database drivers' prefixes removed (ignoring case).
    static QString DepurarMensaje(const QString& message);
    /// @brief The code as written in a line: a number rounded to a whole number without
    /// decimals, else its text.
    static QString TextoCodigo(const Variant& code);

protected:
    bool gBoCacheLogErrores = false;

private:
    void ensureList();
    void appendLine(const QString& text);
};

} // namespace qv
