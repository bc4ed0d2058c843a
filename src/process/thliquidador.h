#pragma once

#include "framework/hostsession.h"
#include "platform/hostthread.h"
#include "platform/variant.h"

#include <cstdint>
#include <memory>

namespace qv {

class SDCOMConnection;

/// @brief The worker of a generation run: on its own thread it opens a connection of its
/// own to the application server, logs in as the program (`ProgramLogin`) with the host
/// session, calls `Procesar` with a copy of DataIn and keeps the server's result and output.
///
/// The connection is configured from the host session as it was when the worker was
/// created (its copy; the names below are the session globals'): the DCOM identity with the
/// computer gStParSrv when gStProtocolo is exactly "DCOM"; for any other text (case counts)
/// no computer name (the client settings' default endpoint), the .NET identity in both
/// pairs and the public key token, then `Set_Appserver(gStProtocolo, gStParSrv)` once
/// connected.
///
/// Any failure (a company code that is no integer, the connection, a refused log-in, the
/// server) ends Execute with the fatal error "Error en la ejecución del hilo de
/// Liquidación: " + the message of the failure; a refused log-in's message is "Error al
/// iniciar sesión: " + the server's text. Resultado stays 0 and DataOut empty unless
/// `Procesar` answered. The connection is closed and destroyed and the thread's COM set-up
/// undone whatever happened.
///
/// Set DataIn before Start; read DataOut and Resultado only once Finished() is true.
class TThLiquidador final : public TThread {
  public:
    /// @brief A worker that waits for Start() when `pBoSusp` (otherwise create it through
    /// NewThread), with a copy of CurrentSession. It does not free itself.
    explicit TThLiquidador(bool pBoSusp);
    ~TThLiquidador() override;

    /// @brief The generation input (five elements, see the run); the array is copied.
    void SetDataIn(const Variant& pVaDataIn) { FDataIn = pVaDataIn; }
    /// @brief The output array of `Procesar` (elements 1 and 2: the server paths of the two
    /// files; 3 to 7, when the records were read: documents, lines, rejected, debits and
    /// credits); Empty when it did not answer.
    const Variant& DataOut() const { return FDataOut; }
    /// @brief The result code of `Procesar`; 0 until it answered.
    int32_t Resultado() const { return FInResultado; }

  protected:
    void Execute() override;

  private:
    void Liquidar();

    HostSession FSesion; ///< the session as the user interface had it at the creation
    std::unique_ptr<SDCOMConnection> FDcomCnction; ///< exists only while Execute runs
    Variant FDataIn;
    Variant FDataOut;
    int32_t FInResultado = 0;
};

} // namespace qv
