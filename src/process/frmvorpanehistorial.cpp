// The history page of the process form: the company's runs from the journal, and a run's
// files and error report opened from it.
#include "dtmvorpane.h"
#include "framework/applicationobject.h"
#include "framework/sessionglobals.h"
#include "frmvorpane.h"
#include "gnlibre/dtmgnlibre.h"
#include "historialcorridas.h"
#include "modules.h"
#include "platform/datetime.h"
#include "platform/error.h"
#include "platform/pathtext.h"
#include "runwire.h"
#include "visorinterfaz.h"

#include <QDate>
#include <QFileInfo>
#include <QStackedWidget>

namespace qv {

void TFrmVorpane::btnHistorialClick() {
    const int empresa = Application().CodigoEmpresa();
    Variant entrada = VarArrayOf({Variant::FromInt16(static_cast<int16_t>(empresa))});
    Variant salida = VarArrayOf({});
    Variant mensaje = Variant::FromOleStr(QString());
    const Variant resultado = DCOMCnction.AppServer().Call(QStringLiteral("CorridasEmpresa"),
                                                           {&entrada, &salida, &mensaje});
    if (resultado.toInt() != 0)
        throw Exception(VarToStr(mensaje));
    TbsHistorial->Mostrar(empresa, LeerHistorial(salida));
    PgeProceso->setCurrentWidget(TbsHistorial);
}

// Where a file of the run is on this machine: the public folder it was delivered to, the
// working folder's copy, else fetched from the server (which serves only the caller's).
QString TFrmVorpane::archivoLocalDeCorrida(const CorridaHistorial& corrida, const QString& nombre) {
    if (corrida.entrega == QLatin1String("E") && !corrida.carpetaEntrega.isEmpty()) {
        QString entregado = IncludeTrailingPathDelimiter(corrida.carpetaEntrega) + nombre;
        if (QFileInfo(entregado).isFile())
            return entregado;
    }
    QString copia = CarpetaTrabajo() + nombre;
    if (QFileInfo(copia).isFile())
        return copia;
    QString motivo;
    QString traido = RecuperarArchivo(nombre, motivo);
    if (traido.isEmpty())
        throw Exception(motivo);
    return traido;
}

void TFrmVorpane::abrirArchivosDeCorrida() {
    const CorridaHistorial* corrida = TbsHistorial->Seleccionada();
    if (!corrida || corrida->cabecera.isEmpty())
        return;
    auto* visor = new TFrmVisorInterfaz(archivoLocalDeCorrida(*corrida, corrida->cabecera),
                                        archivoLocalDeCorrida(*corrida, corrida->detalle), this);
    visor->setAttribute(Qt::WA_DeleteOnClose);
    visor->show();
}

// The report of that run's session, its heading naming the run.
void TFrmVorpane::abrirErroresDeCorrida() {
    const CorridaHistorial* corrida = TbsHistorial->Seleccionada();
    if (!corrida)
        return;
    TDtmGnLibre& lib = RequireDtmGnLibre();
    const QString fecha = FechaDeDiario(corrida->fechaProceso, false);
    lib.gStRptDefinicion = EncabezadoDelReporte(corrida->validacion, fecha, corrida->sesion,
                                                corrida->usuarioSap, corrida->totales);
    const QDate dia = QDate::fromString(corrida->fechaProceso.left(10), Qt::ISODate);
    lib.RptErrores.setPdfFileName(
        ErrorReportPdfFileName(Application().CodigoEmpresa(), dia, corrida->sesion));
    lib.GenerarRptError(corrida->sesion, QryGnEmpre, false);
}

} // namespace qv
