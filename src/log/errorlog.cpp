/*
 * Turns messages into lines of an in-memory error list and deletes stored logs through the
 * application server. InicLog empties the list and clears the flag; GrabarLogCli and
 * GrabarLogQ2Cli then clean each message with DepurarMensaje, set the flag and append. The two
 * Limpiar methods do not touch the list: they hand a fixed statement and four values to
 * runDeletion and turn a reported failure into an exception.
 */
#include "errorlog.h"

#include "client/sdcomconnection.h"
#include "lib/rounding.h"
#include "platform/error.h"
#include "platform/numberpatterns.h"
#include "platform/text.h"

#include <QStringList>

namespace qv {
namespace {

// Only converts UTF-8 to a QString; runs of blanks in the statements are kept as written.
QString collapse(const char* sql) {
    return QString::fromUtf8(sql);
}

const QString kDeleteDetail = collapse(
    " DELETE FROM GN_DLOGE  WHERE (COD_EMPR = :PSM_COD_EMPR)    AND (RMT_LOGP = :PIN_RMT_LOGP)    "
    "AND (UPPER(RTRIM(COD_USUA)) = UPPER(RTRIM(:PST_COD_USUA)))    AND (UPPER(RTRIM(COD_PROG)) = "
    "UPPER(RTRIM(:PST_COD_PROG))) ");
const QString kDeleteHeader = collapse(
    " DELETE FROM GN_LOGPR  WHERE (COD_EMPR = :PSM_COD_EMPR)    AND (RMT_LOGP = :PIN_RMT_LOGP)    "
    "AND (UPPER(RTRIM(COD_USUA)) = UPPER(RTRIM(:PST_COD_USUA)))    AND (UPPER(RTRIM(COD_PROG)) = "
    "UPPER(RTRIM(:PST_COD_PROG))) ");
const QString kDeleteRegistry = collapse(
    " DELETE FROM GN_RGPRO  WHERE (COD_EMPR = :PSM_COD_EMPR) AND        (RMT_IPRO = :PIN_RMT_IPRO) "
    "AND        (UPPER (COD_USUA) = UPPER (:PST_COD_USUA)) AND        (UPPER (COD_PROG) = UPPER "
    "(:PST_COD_PROG)) ");

// One EjecutarSQL call; true when the server reports failure (1), with its text.
bool runDeletion(SDCOMConnection& connection, const QString& sql, int16_t company, int32_t session,
                 const QString& user, const QString& program, QString& reason) {
    // No names travel with the values, so their order has to follow the placeholders: company,
    // session, user, program, as in all three statements above.
    Variant statement = VarArrayOf({Variant::FromString(sql), Variant::FromInt16(company),
                                    Variant::FromInt32(session), Variant::FromString(user),
                                    Variant::FromString(program)});
    Variant unused;
    Variant text = Variant::FromString(QString());
    const Variant result =
        connection.AppServer().Call(QStringLiteral("EjecutarSQL"), {&statement, &unused, &text});
    // Copied on success too, so the text means something only when the result is true.
    reason = VarToStr(text);
    return result.toInt() == 1;
}

} // namespace

QString TGnLogErrores::DepurarMensaje(const QString& message) {
    static const char* const prefixes[] = {"[Phys]",
                                           "[ODBC]",
                                           "[Microsoft]",
                                           "[SQL Server Native Client 10.0]",
                                           "[SQL Server Native Client 11.0]",
                                           "[SQL Server Native Client 12.0]",
                                           "[SQL Server]",
                                           "dbo.",
                                           "[Firedac]"};
    QString cleaned = message;
    // Removes each entry wherever it occurs, not just at the start. "[FireDAC][Phys][ODBC] Login
    // failed" becomes " Login failed"; the blank left in front is one reason why the list methods
    // trim after this call.
    for (const char* p : prefixes)
        cleaned.remove(QString::fromLatin1(p), Qt::CaseInsensitive);
    return cleaned;
}

QString TGnLogErrores::TextoCodigo(const Variant& code) {
    if (!TGnRedondeo::EsNumero(code))
        return VarToStr(code);
    // A half goes to the even neighbour: 2.5 is written as 2 and 3.5 as 4.
    return QString::number(static_cast<long long>(RoundHalfEven(code.toDouble())));
}

void TGnLogErrores::InicLog() {
    gBoCacheLogErrores = false;
    gBoIndErro = false;
    ensureErrorList();
    CdsRptErrores.EmptyDataSet();
}

void TGnLogErrores::GrabarLogCli(const Variant& pVaCodigo, const QString& pStMenErro) {
    gBoIndErro = true;
    const QString message = DepurarMensaje(pStMenErro);
    // TrimControl gets the message alone, so the two blanks after the code stay in the line.
    appendErrorLine(QStringLiteral("<b>") + TextoCodigo(pVaCodigo) + QStringLiteral("</b>  ") +
                    TrimControl(message));
}

void TGnLogErrores::GrabarLogQ2Cli(const QString& pStMenErro) {
    const QString message = DepurarMensaje(pStMenErro);
    gBoIndErro = true;
    appendErrorLine(TrimControl(message));
}

void TGnLogErrores::CerrarLog(TDateTime, TDateTime& pDtHorFina) {
    pDtHorFina = Now();
}

void TGnLogErrores::LimpiarLogErrores(SDCOMConnection& pDcomCnction, int16_t pSmCodEmpr,
                                      int32_t pInSessionID, const QString& pStCodUsua,
                                      const QString& pStCodProg) {
    // User and program are normalised here as well as in the SQL. LimpiarRegistroProc differs: it
    // sends both unchanged, and its statement ignores case but does not trim.
    const QString user = TrimControl(pStCodUsua).toUpper();
    const QString program = TrimControl(pStCodProg).toUpper();
    QString reason;
    // The detail goes first: when its deletion fails, the exception leaves the header in place, so
    // the remaining detail lines keep their header.
    if (runDeletion(pDcomCnction, kDeleteDetail, pSmCodEmpr, pInSessionID, user, program, reason))
        throw Exception(QStringLiteral("Error al Borrar el Detalle del Log de Errores: ") + reason);
    if (runDeletion(pDcomCnction, kDeleteHeader, pSmCodEmpr, pInSessionID, user, program, reason))
        throw Exception(QStringLiteral("Error al Borrar el Log de Errores: ") + reason);
}

void TGnLogErrores::LimpiarRegistroProc(SDCOMConnection& pDcomCnction, int16_t pSmCodEmpr,
                                        int32_t pInSessionID, const QString& pStCodUsua,
                                        const QString& pStCodProg) {
    QString reason;
    if (runDeletion(pDcomCnction, kDeleteRegistry, pSmCodEmpr, pInSessionID, pStCodUsua, pStCodProg,
                    reason))
        throw Exception(QStringLiteral("Error al Borrar el Registro del Proceso: ") + reason);
}

} // namespace qv
