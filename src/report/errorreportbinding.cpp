/*
 * Gathers what the error report shows and hands it over as a preview or as plain lines. Both ways
 * first call abrirLineas, which queries the stored lines of a session and remembers the company
 * dataset, and then DatosReporte, which copies everything into one ErrorReportData. The in-memory
 * lines come from CdsRptErrores and precede the stored ones. Titles and codes are read from
 * session values through RptErroresGetValue.
 */
#include "errorreportbinding.h"

#include "errorreportmarkup.h"
#include "framework/dbgrid.h"
#include "platform/error.h"

#include <QImage>
#include <QRegularExpression>

namespace qv {
namespace {

// A closed or empty dataset gives no lines. Otherwise the cursor is moved through all the records
// and left on the first, so a caller's position is not kept.
QStringList linesOf(TDataSet& dataset, const QString& fieldName) {
    QStringList lines;
    if (!dataset.Active() || dataset.IsEmpty())
        return lines;
    // Looked up once: the field gives the text of whichever record the cursor is on.
    const TField& text = dataset.FieldByName(fieldName);
    for (dataset.First(); !dataset.Eof(); dataset.Next())
        lines.append(WithGridAmounts(text.AsString()));
    dataset.First();
    return lines;
}

// A null dataset or an absent field gives empty text, so the report shows a blank instead of
// failing.
QString fieldText(const TDataSet* dataset, const char* name) {
    const TField* field = dataset ? dataset->FindField(QString::fromLatin1(name)) : nullptr;
    return field ? field->AsString() : QString();
}

// Gives a null image when there is no dataset, field or value, when the value is not a byte array,
// or when the bytes are no image Qt can read.
QImage logoOf(const TDataSet* dataset) {
    const TField* field = dataset ? dataset->FindField(QStringLiteral("BMP_REPO")) : nullptr;
    if (!field || field->IsNull())
        return {};
    const Variant value = field->Value();
    return value.type() == VarType::ByteArray ? QImage::fromData(value.bytes()) : QImage();
}

} // namespace

// Rewrites amounts with exactly two decimals and copies the rest unchanged. In "Total -1234.50."
// the match is "-1234.50", as a closing point is allowed; "29.02.2024", "1.234.50" and "10.5" stay
// as they are.
QString WithGridAmounts(const QString& line) {
    // Not part of a longer number: no digit, point or comma before, no digit or decimal after.
    static const QRegularExpression amount(
        QStringLiteral("(?<![\\d.,])-?\\d+\\.\\d\\d(?![\\d]|[.,]\\d)"));
    QString out;
    qsizetype done = 0;
    for (auto it = amount.globalMatch(line); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        out += QStringView(line).mid(done, m.capturedStart() - done);
        out += GridAmountText(m.captured().toDouble());
        done = m.capturedEnd();
    }
    // A match is never empty, so 0 here means that none was found.
    if (done == 0)
        return line;
    out += QStringView(line).mid(done);
    return out;
}

// Only the provider and the parameters are declared here; abrirLineas gives the company and
// session values at each opening.
TGnReporteErrores::TGnReporteErrores() {
    QryGnDloge.SetProviderName(QStringLiteral("DtsPGnDloge"));
    QryGnDloge.Params().CreateParam(ftSmallint, QStringLiteral("PSM_COD_EMPR"), ptInput);
    QryGnDloge.Params().CreateParam(ftInteger, QStringLiteral("PIN_RMT_LOGP"), ptInput);
    QryGnDloge.Params().CreateParam(ftString, QStringLiteral("PST_COD_PROG"), ptInput);
    CdsRptErrorAux.SetName(QStringLiteral("CdsRptErrorAux"));
}

TGnReporteErrores::~TGnReporteErrores() = default;

// Keeps a pointer to the caller's dataset, which must therefore outlive any later DatosReporte
// call.
void TGnReporteErrores::abrirLineas(int32_t pInSessionID, SClientDataSet& pQryGnEmpre) {
    m_qryGnEmpre = &pQryGnEmpre;
    QryGnDloge.SetRemoteServer(pQryGnEmpre.RemoteServer());
    // Closed first so that Open runs the query again with the new session instead of keeping the
    // previous rows.
    QryGnDloge.Close();
    QryGnDloge.Params().ParamByName(QStringLiteral("PSM_COD_EMPR")).SetAsSmallInt(gSmCodigoEmpresa);
    QryGnDloge.Params().ParamByName(QStringLiteral("PIN_RMT_LOGP")).SetAsInteger(pInSessionID);
    QryGnDloge.Open();
}

void TGnReporteErrores::GenerarRptError(int32_t pInSessionID, SClientDataSet& pQryGnEmpre, bool,
                                        QWidget* pParent) {
    abrirLineas(pInSessionID, pQryGnEmpre);
    RptErrores.prepare(DatosReporte(Now()));
    RptErrores.showPreview(pParent);
}

// Takes the same data as the preview, with the bold marks parsed and dropped from the text.
QStringList TGnReporteErrores::LineasRptError(int32_t pInSessionID, SClientDataSet& pQryGnEmpre) {
    abrirLineas(pInSessionID, pQryGnEmpre);
    const ErrorReportData data = DatosReporte(Now());
    QStringList lines;
    for (const QStringList* list : {&data.inMemoryLines, &data.storedLines}) {
        for (const QString& line : *list)
            lines << plainTextOf(parseBoldMarkup(line));
    }
    return lines;
}

// Expects abrirLineas to have run: it supplies both the stored lines and the company dataset. The
// lines are copied, so the result no longer depends on either cursor.
ErrorReportData TGnReporteErrores::DatosReporte(TDateTime preparedAt) {
    ErrorReportData data;
    data.logo = logoOf(m_qryGnEmpre);
    data.companyName = fieldText(m_qryGnEmpre, "NOM_EMPR");
    data.taxId = fieldText(m_qryGnEmpre, "NIT_EMPR");
    data.title = variable("gStTituloReporte");
    data.definition = variable("gStRptDefinicion");
    data.programCode = variable("gStNomProg");
    data.userCode = variable("gStCodUsua");
    data.inMemoryLines = linesOf(CdsRptErrores, QStringLiteral("TXT_ERRO"));
    data.storedLines = linesOf(QryGnDloge, QStringLiteral("TXT_ERRO"));
    data.preparedAt = preparedAt;
    return data;
}

// As the report engine asks for a variable: starting from an empty value.
QString TGnReporteErrores::variable(const char* name) {
    Variant value;
    RptErroresGetValue(QString::fromLatin1(name), value);
    return VarToStr(value);
}

// An unknown name leaves Value untouched, which variable() turns into empty text. "gStNomProg"
// yields the program code, gStCodProg. A title of exactly one space becomes "Reporte Errores",
// while an empty title stays empty.
void TGnReporteErrores::RptErroresGetValue(const QString& VarName, Variant& Value) {
    if (VarName == QLatin1String("gStCodUsua"))
        Value = Variant::FromString(gStCodUsua);
    else if (VarName == QLatin1String("gStNomProg"))
        Value = Variant::FromString(gStCodProg);
    else if (VarName == QLatin1String("gStTituloReporte"))
        Value = Variant::FromString(
            gStTituloRpt == QLatin1String(" ") ? QStringLiteral("Reporte Errores") : gStTituloRpt);
    else if (VarName == QLatin1String("gStRptDefinicion"))
        Value = Variant::FromString(gStRptDefinicion);
}

// Loads the text into the auxiliary dataset and passes its rows, in order, to appendErrorLine. The
// field here is TEX_EROR, not the TXT_ERRO that DatosReporte reads.
void TGnReporteErrores::CopiarErrores(const QString& pStErrores) {
    CdsRptErrorAux.LoadFromString(pStErrores);
    const TField& text = CdsRptErrorAux.FieldByName(QStringLiteral("TEX_EROR"));
    for (CdsRptErrorAux.First(); !CdsRptErrorAux.Eof(); CdsRptErrorAux.Next())
        appendErrorLine(text.AsString());
}

} // namespace qv
