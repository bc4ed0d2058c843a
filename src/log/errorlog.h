#pragma once

#include "logstate.h"
#include "platform/datetime.h"
#include "platform/variant.h"
#include "sql/squery.h"
#include "textfile.h"

#include <QString>
#include <cstdint>

namespace qv {

class SDCOMConnection;

/// @brief The error log of a process run: the in-memory list of error lines, the database
/// log in GN_DLOGE (direct or cached), the identity of the log, its error flag, and the
/// server-side deletions of a previous log and of a run's process registry.
///
/// Direct mode keeps one row per log identity (company, log number, user, program, thread)
/// and appends every further message to it after a line break; cache mode collects one row
/// per message and writes them when 50 are pending or on AplicarLogCache. Line texts are
/// "<b>" + code text + "</b>  " + message for coded lines, the message alone otherwise,
/// always after DepurarMensaje. On SQL Server each write runs between "SET NOCOUNT OFF" and
/// "SET NOCOUNT ON" on the log's connection.
class TGnLogErrores : public virtual TGnEstadoLog {
  public:
    TGnLogErrores();
    ~TGnLogErrores() override;

    /// @brief An error line was written since the log was opened.
    bool gBoIndErro = false;

    /// @brief The text log file a caller may open; only GrabarTitulo writes to it.
    TTextFile gTxArcErro;

    /// @brief Program master lookup (PSTCODPROG).
    SQuery QryGnProgr{QStringLiteral("QryGnProgr")};
    /// @brief Number of detail lines of a log identity (CONTEO).
    SQuery QryGnDlogeCount{QStringLiteral("QryGnDlogeCount")};
    /// @brief Insert of a detail line; built when a database log is opened.
    SQuery QryGnDlogeIns{QStringLiteral("QryGnDlogeIns")};
    /// @brief Append to the detail line of an identity; built when a database log is opened.
    SQuery QryUpdGnDloge{QStringLiteral("QryUpdGnDloge")};
    /// @brief Cached rows of GN_DLOGE (cache mode); opens empty and only collects new rows.
    SQuery QryInsGnDlogeCache{QStringLiteral("QryInsGnDlogeCache")};
    /// @brief Only its connection is used: the one the session setting is restored on.
    SQuery QryInsGnDloge{QStringLiteral("QryInsGnDloge")};

    /// @brief Opens a client-side log: cache mode off, error flag cleared, list emptied.
    void InicLog();

    /// @brief Opens a database log in direct mode on `pDataBase`: keeps a user code already
    /// held, takes program and company, clears the flag, empties the list, binds every direct
    /// query of the module to `pDataBase`, replaces the program code by the master's form of
    /// it (an empty one by the executable's name first), and builds the insert and append
    /// statements for the kind of `pDataBase`. `pStSqlQbe` is not used.
    /// @throws Exception "Error al iniciar Log de Errores: El código de programa no ha sido
    /// encontrado en el maestro de programas." when no program code can be formed; the
    /// errors of the program lookup.
    void InicLog(const QString& pStNomProg, int16_t pSmCodigoEmpresa, int32_t pInSessionID,
                 SDatabase& pDataBase, const QString& pStCodUsua, TDateTime pDtFecProc,
                 const QString& pStSqlQbe, int32_t pInThreadID);
    /// @brief InicLog with the same arguments, then cache mode on (on Oracle the cached
    /// RMT_ERRO becomes an ordinary written column).
    /// @throws the errors of InicLog.
    void InicLogCache(const QString& pStNomProg, int16_t pSmCodigoEmpresa, int32_t pInSessionID,
                      SDatabase& pDataBase, const QString& pStCodUsua, TDateTime pDtFecProc,
                      const QString& pStSqlQbe, int32_t pInThreadID);

    /// @brief Writes a coded line to the database log and sets the error flag.
    /// @throws Exception "Error GrabarLog: <cause>" when a direct-mode statement fails; a
    /// cache-mode failure unchanged.
    void GrabarLog(const Variant& pVaCodigo, const QString& pStMenErro);
    /// @brief Writes an uncoded line (never cut) to the database log; as GrabarLog.
    void GrabarLogQ2(const QString& pStMenErro);
    /// @brief Writes the pending cached lines and forgets them; when a row fails nothing is
    /// written and every line stays pending. Never reports a failed row.
    /// @throws Exception for a connection that cannot be reached.
    void AplicarLogCache();

    /// @brief Appends "<b>" + code text + "</b>  " + the cleaned, trimmed message (cut at
    /// 1024 characters) to the in-memory list and sets the error flag.
    void GrabarLogCli(const Variant& pVaCodigo, const QString& pStMenErro);
    /// @brief Appends the cleaned, trimmed message (cut at 1024 characters).
    void GrabarLogQ2Cli(const QString& pStMenErro);

    /// @brief Sets `pDtHorFina` to the current client date and time.
    void CerrarLog(TDateTime pDtHorInic, TDateTime& pDtHorFina);

    /// @brief Writes the message and one blank as a line of gTxArcErro.
    /// @throws Exception (InOut) when the file is not open or cannot be written.
    void GrabarTitulo(const QString& pStMenErro);

    /// @brief Deletes the stored error log (detail lines, then header) of a company, session,
    /// user and program through the server.
    /// @throws Exception "Error al Borrar el Detalle del Log de Errores: <text>" or
    /// "Error al Borrar el Log de Errores: <text>" when the server answers 1.
    void LimpiarLogErrores(SDCOMConnection& pDcomCnction, int16_t pSmCodEmpr, int32_t pInSessionID,
                           const QString& pStCodUsua, const QString& pStCodProg);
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
    void setUpCachedQuery();
    void useServerNumberedLines(bool serverNumbered);
    void writeDatabaseLine(const QString& text, bool cutFirstWrite);
    void writeCachedLine(const QString& text);
    void writeDirectLine(const QString& text, bool cutInsert);
    int countIdentityLines();
    void setIdentityParams(TParams& params) const;
    void setNoCount(bool on);
};

} // namespace qv
