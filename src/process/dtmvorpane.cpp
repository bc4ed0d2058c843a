/*
 * Defines the client side of the three server queries behind the process form: the interface
 * records of a company and date, their unfiltered count, and the company's delivery parameters.
 * The constructor sets provider, SQL and parameters but opens nothing. The form then binds the
 * datasets to its connection and fills the parameters before the data is read.
 */
#include "dtmvorpane.h"

#include "lib/datasethelpers.h"

#include <QStringList>

namespace qv {
namespace {

// One row of the field table. `size` is the length of string fields and 0 for the other types;
// `label` holds UTF-8 because of its accents.
struct FieldDefinition {
    const char* name;
    TFieldType type;
    int size;
    const char* label;
};

// Interface records as the grid and the generation read them, in dataset order.
constexpr FieldDefinition kNmSapMcFields[] = {
    {"COD_EMPR", ftSmallint, 0, "Còdigo Empresa"},
    {"FEC_PROC", ftDateTime, 0, "Fecha Proceso"},
    {"FEC_DOCU", ftDateTime, 0, "Fecha Documento"},
    {"IDE_DOCU", ftInteger, 0, "Identificador Documento"},
    {"COD_CONC", ftInteger, 0, "Concepto"},
    {"TIP_REGI", ftString, 2, "Tipo Registro"},
    {"CLA_CONT", ftString, 2, "Clave Contabilización"},
    {"MAN_SCME", ftString, 1, "Maneja CME"},
    {"COD_CUEN", ftString, 16, "Cuenta"},
    {"COD_CCOS", ftString, 16, "Centro Costo"},
    {"COD_UNEG", ftString, 4, "Unidad Negocio"},
    {"TIP_CONT", ftString, 1, "Tipo de Contabilización"},
    {"TIP_MANO", ftString, 1, "Mano de Obra"},
    {"NIT_TERC", ftString, 17, "Tercero"},
    {"VAL_TRAN", ftFloat, 0, "Valor"},
    {"NAT_TRAN", ftString, 1, "Naturaleza"},
    {"OBS_ERVA", ftString, 255, "Observaciones"},
    {"ACT_USUA", ftString, 8, "Usuario"},
    {"ACT_HORA", ftDateTime, 0, "Fecha"},
    {"ACT_ESTA", ftString, 1, "Operación"},
};

// Joins the parts with newlines, with none after the last, so the parts need no trailing space to
// keep SQL words apart.
QString lines(std::initializer_list<const char*> parts) {
    QStringList list;
    for (const char* p : parts)
        list << QString::fromUtf8(p);
    return list.join(QLatin1Char('\n'));
}

} // namespace

TDtmVorpane::TDtmVorpane(QObject* parent) : QObject(parent) {
    setObjectName(QStringLiteral("DtmVorpane"));

    QryNmSapMc.SetProviderName(QStringLiteral("DtsPNmSapMc"));
    // Company and date are parameters; the form's QSDBQbe1SetupParametros gives them their values
    // for each listing.
    QryNmSapMc.SetCommandText(lines({"SELECT * ", "FROM NM_SAPMC", "WHERE COD_EMPR = :P_COD_EMPR",
                                     "  AND FEC_PROC = :P_FEC_PROC"}));
    QryNmSapMc.Params().CreateParam(ftSmallint, QStringLiteral("P_COD_EMPR"), ptInput);
    QryNmSapMc.Params().CreateParam(ftDateTime, QStringLiteral("P_FEC_PROC"), ptInput);
    // Declares the fields in table order. The form's grid finds its columns by these names, so a
    // rename here must be made there too.
    for (const FieldDefinition& f : kNmSapMcFields) {
        TField& field = QryNmSapMc.CreateField(QString::fromLatin1(f.name), f.type, f.size);
        field.SetDisplayLabel(QString::fromUtf8(f.label));
    }

    QryCuentaNmSapMc.SetProviderName(QStringLiteral("DtsPNmSapMc"));
    // Same provider and same WHERE as the list above. Change both conditions together, or the
    // total no longer counts the set that the list is taken from.
    QryCuentaNmSapMc.SetCommandText(
        lines({"SELECT COUNT(*) AS TOTAL", "FROM NM_SAPMC", "WHERE COD_EMPR = :P_COD_EMPR",
               "  AND FEC_PROC = :P_FEC_PROC"}));
    QryCuentaNmSapMc.Params().CreateParam(ftSmallint, QStringLiteral("P_COD_EMPR"), ptInput);
    QryCuentaNmSapMc.Params().CreateParam(ftDateTime, QStringLiteral("P_FEC_PROC"), ptInput);

    QryGnPakac.SetProviderName(QStringLiteral("DtsPGnPakac"));
    QryGnPakac.SetCommandText(
        lines({"SELECT", "  USA_RFTP, ARC_PHAT", "FROM GN_PAKAC", "WHERE COD_EMPR = :P_COD_EMPR"}));
    QryGnPakac.Params().CreateParam(ftSmallint, QStringLiteral("P_COD_EMPR"), ptInput);
    // The form's VerificarDatos reads this flag: "S" means that the public folder in ARC_PHAT is
    // not needed.
    QryGnPakac.CreateField(QStringLiteral("USA_RFTP"), ftFixedChar, 1).SetRequired(true);
    QryGnPakac.CreateField(QStringLiteral("ARC_PHAT"), ftString, 255);

    // So the library's dataset lookup finds them by module and name.
    new TDataSetComponent(QryNmSapMc, this);
    // QryCuentaNmSapMc gets no such component; code that needs it uses the member.
    new TDataSetComponent(QryGnPakac, this);
}

// Closes the datasets while all of the members are still alive.
TDtmVorpane::~TDtmVorpane() {
    QryNmSapMc.Close();
    QryCuentaNmSapMc.Close();
    QryGnPakac.Close();
}

// All three must share the connection. It belongs to the form, and the datasets are given just a
// pointer to it.
void TDtmVorpane::SetConnection(SDCOMConnection* connection) {
    QryNmSapMc.SetRemoteServer(connection);
    QryCuentaNmSapMc.SetRemoteServer(connection);
    QryGnPakac.SetRemoteServer(connection);
}

} // namespace qv
