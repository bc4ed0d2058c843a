#include "thliquidador.h"

#include "client/sdcomconnection.h"
#include "framework/hostsession.h"
#include "platform/comthread.h"
#include "platform/error.h"
#include "platform/numberpatterns.h"

namespace qv {
namespace {

const QString kErrorHilo = QStringLiteral("Error en la ejecución del hilo de Liquidación: ");
const QString kErrorSesion = QStringLiteral("Error al iniciar sesión: ");

bool EsProtocoloDcom(const QString& protocolo) {
    return protocolo == QStringLiteral("DCOM");
}

Variant Texto(const QString& texto) {
    return Variant::FromOleStr(texto);
}

// The nine elements of the program log-in, in the wire kinds the server reads.
Variant ArregloLogin(const HostSession& s) {
    return VarArrayOf({Texto(s.alias), Texto(s.userCode), Texto(s.userPassword), Texto(s.userType),
                       Variant::FromInt32(StrToInt(s.companyCode)), Texto(s.program),
                       Texto(s.clientAddress), Texto(s.protocol), Texto(QStringLiteral("N"))});
}

void ConfigurarDcom(SDCOMConnection& conexion, const HostSession& s) {
    conexion.ComputerName = s.server;
    conexion.ServerGUID = s.serverGuid;
    conexion.ServerName = s.serverName;
    conexion.OwnServerGUID.clear();
    conexion.OwnServerName.clear();
    conexion.PublicKeyToken.clear();
}

// The .NET identity on the same server as the form's session: the endpoint is what names
// the server here, so the worker never falls back to another one.
void ConfigurarNet(SDCOMConnection& conexion, const HostSession& s) {
    conexion.ComputerName = s.server;
    conexion.ServerGUID = conexion.OwnServerGUID = s.serverGuidNet;
    conexion.ServerName = conexion.OwnServerName = s.serverNameNet;
    conexion.PublicKeyToken = s.publicKeyToken;
}

// The worker's connection and COM set-up for one pass of Execute: made in the order the
// pass starts them, undone in the order of its clean-up (close, destroy, uninitialise),
// whatever happened in between.
class TSesionHilo {
  public:
    explicit TSesionHilo(std::unique_ptr<SDCOMConnection>& conexion) : m_conexion(conexion) {
        m_conexion = std::make_unique<SDCOMConnection>();
        CoInitialize();
    }
    ~TSesionHilo() {
        try {
            m_conexion->Logout(); // the program's session ends with the pass, not hours later
        } catch (...) {
        }
        m_conexion->Close();
        m_conexion.reset();
        CoUninitialize();
    }
    TSesionHilo(const TSesionHilo&) = delete;
    TSesionHilo& operator=(const TSesionHilo&) = delete;

  private:
    std::unique_ptr<SDCOMConnection>& m_conexion;
};

} // namespace

TThLiquidador::TThLiquidador(bool pBoSusp) : TThread(pBoSusp), FSesion(CurrentSession) {}

// Execute uses the members of this class: the thread must end before they go.
TThLiquidador::~TThLiquidador() {
    WaitForExecute();
}

void TThLiquidador::Execute() {
    TSesionHilo sesion(FDcomCnction);
    try {
        Liquidar();
    } catch (const std::exception& e) {
        throw Exception::withPrefix(kErrorHilo, e);
    }
}

void TThLiquidador::Liquidar() {
    Variant login = ArregloLogin(FSesion);
    Variant datosLogin = VarArrayOf({});
    Variant mensaje = Texto(QString());

    SDCOMConnection& conexion = *FDcomCnction;
    ConfigurarDcom(conexion, FSesion);
    if (!EsProtocoloDcom(FSesion.protocol))
        ConfigurarNet(conexion, FSesion);
    conexion.Open();
    if (!EsProtocoloDcom(FSesion.protocol)) {
        Variant protocolo = Texto(FSesion.protocol);
        Variant servidor = Texto(FSesion.server);
        conexion.AppServer().Call(QStringLiteral("Set_Appserver"), {&protocolo, &servidor});
    }

    const Variant resultadoLogin =
        conexion.AppServer().Call(QStringLiteral("ProgramLogin"), {&login, &datosLogin, &mensaje});
    if (resultadoLogin.toInt() != 0)
        throw Exception(kErrorSesion + VarToStr(mensaje));

    Variant entrada = FDataIn;
    Variant salida = VarArrayOf({});
    mensaje = Texto(QString());
    const Variant resultado =
        conexion.AppServer().Call(QStringLiteral("Procesar"), {&entrada, &salida, &mensaje});
    FInResultado = resultado.toInt();
    FDataOut = salida;
}

} // namespace qv
