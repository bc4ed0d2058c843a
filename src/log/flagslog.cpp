/*
 * Records each flag message twice, first as a line of a text file and then as a row of GN_DLOGF.
 * InicBanderas has to run first, because it builds the query and the sequence request that
 * GenerarBandera uses, while the caller opens the text file itself. The row's number is drawn on
 * DBGnLibre, the same connection that runs the insert. CerrarBanderas drops the query, so storing
 * more flags takes a new InicBanderas.
 */
#include "flagslog.h"

#include "platform/error.h"
#include "platform/filesystem.h"
#include "platform/pathtext.h"
#include "sql/sdatabase.h"
#include "tablesequence.h"

namespace qv {
namespace {

const QString kInsertFlag = QStringLiteral(
    "INSERT INTO GN_DLOGF(ACT_USUA, ACT_HORA, ACT_ESTA,                      COD_EMPR, RMT_LOGP, "
    "COD_USUA, COD_PROG,                      FEC_PROC, RMT_FLAG, TXT_FLAG )               "
    "VALUES(:PSTACT_USUA, :PDTACT_HORA,                      :PSTACT_ESTA, :PSMCOD_EMPR,       "
    "               :PINRMT_LOGP,                                    :PSTCOD_USUA, :PSTCOD_PROG,"
    "                      :PDTFEC_PROC, :PINRMT_FLAG,                      :PSTTXT_FLAG ) ");

// The company as the sequence request carries it: the low 16 bits of its integer.
int16_t companyOf(const Variant& value) {
    // Going through uint32_t keeps the bits as they are for negative values too: 70000 becomes
    // 4464, and -1 becomes 0xFFFF, which is -1 again as an int16_t.
    return static_cast<int16_t>(static_cast<uint32_t>(value.toInt()) & 0xFFFFu);
}

} // namespace

TGnBanderas::TGnBanderas() = default;

TGnBanderas::~TGnBanderas() = default;

void TGnBanderas::InicBanderas(const QString& pStArchivoBanderas, SDatabase& pDataBase,
                               const QString& pStCodUsua, TDateTime pDtFecProc) {
    const QString folder = ExtractFilePath(pStArchivoBanderas);
    if (!folder.isEmpty())
        ForceDirectories(folder);
    bindDirectQueries(pDataBase, false);
    gQrTemporalB = std::make_unique<SQuery>(QStringLiteral("gQrTemporalB"));
    gQrTemporalB->SetDatabase(&DBGnLibre);
    // Codes that are already set win over the ones offered here, whereas the process date below is
    // replaced at each call.
    if (gStCodProg.isEmpty())
        gStCodProg = hostProgramName();
    if (gStCodUsua.isEmpty())
        gStCodUsua = pStCodUsua;
    gDtFecProc = pDtFecProc;
    // GenerarRMT reads these three by position. The company is the one current now, so it must be
    // set before InicBanderas runs.
    gDataIB = VarArrayOf({Variant::FromInt16(gSmCodigoEmpresa),
                          Variant::FromString(QStringLiteral("GN_DLOGF")),
                          Variant::FromString(QStringLiteral("RMT_FLAG"))});
}

void TGnBanderas::GenerarBandera(const QString& pStMenBand) {
    // The file comes first, so the message leaves a trace even when the query is missing or the
    // database fails.
    gTxArcBand.Writeln(pStMenBand);
    if (!gQrTemporalB)
        throw Exception(QStringLiteral("GenerarBandera: el log de banderas no ha sido iniciado"));
    SQuery& q = *gQrTemporalB;
    q.Close();
    q.SetSQL({kInsertFlag});
    TParams& p = q.Params();
    p.ParamByName(QStringLiteral("PSTACT_USUA")).SetAsString(gStCodUsua);
    p.ParamByName(QStringLiteral("PDTACT_HORA")).SetAsDateTime(Now());
    p.ParamByName(QStringLiteral("PSTACT_ESTA")).SetAsString(QStringLiteral("A"));
    p.ParamByName(QStringLiteral("PSMCOD_EMPR")).SetAsSmallInt(gSmCodigoEmpresa);
    p.ParamByName(QStringLiteral("PINRMT_LOGP")).SetAsInteger(gInRmtLogP);
    p.ParamByName(QStringLiteral("PSTCOD_USUA")).SetAsString(gStCodUsua);
    p.ParamByName(QStringLiteral("PSTCOD_PROG")).SetAsString(gStCodProg);
    p.ParamByName(QStringLiteral("PDTFEC_PROC")).SetAsDateTime(gDtFecProc);
    // Outside a wider transaction the number is already committed when the insert runs, so a
    // failing insert leaves a gap in the numbering and the number is not handed out again.
    p.ParamByName(QStringLiteral("PINRMT_FLAG")).SetAsInteger(GenerarRMT(gDataIB));
    p.ParamByName(QStringLiteral("PSTTXT_FLAG")).SetAsString(pStMenBand);
    q.ExecSQL();
}

void TGnBanderas::CerrarBanderas(TDateTime, TDateTime) {
    // Close throws on a file that is not open, hence the test of the caller's mark.
    if (gBoBanderasAbierto)
        gTxArcBand.Close();
    gBoBanderasAbierto = false;
    gQrTemporalB.reset();
}

int32_t TGnBanderas::GenerarRMT(const Variant& pDataIn) {
    return NextTableSequence(DBGnLibre, companyOf(pDataIn.at(0)), VarToStr(pDataIn.at(1)),
                             VarToStr(pDataIn.at(2)));
}

} // namespace qv
