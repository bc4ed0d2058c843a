#pragma once

#include "client/pluginidentity.h"

#include <QString>
#include <cstdint>
#include <functional>

namespace qv {

/// @brief The nine load arguments of the plug-in, in the host's order.
struct LoadArguments {
    int32_t handleTareas = 0;
    QString protocolo;
    QString aliasCnx;
    QString servidor;
    QString usuario;
    QString password;
    QString empresa;
    QString parametros;
    QString versionFecha; ///< client version and date joined by ";"
};

/// @brief The plug-in while the host holds it: stores the session, creates the three
/// modules (DtmGnLibre, DtmVorpane, FrmVorpane) and destroys them again.
class PluginSession {
  public:
    /// @brief Stores the session in the session globals, splits the parameter string,
    /// writes the server identities, has Qt's own texts speak Spanish and creates the
    /// modules; returns the form's native window id. Errors reach the caller.
    static uintptr_t Load(const LoadArguments& arguments);
    /// @brief Closes and destroys the form (which ends its session on the server, whether or
    /// not the server can be told), then DtmVorpane, then DtmGnLibre, and removes the Spanish
    /// of Qt's texts it installed; does nothing when nothing is loaded. While a run waits for
    /// its worker, it first waits (the window stays alive, closed to input) until the worker
    /// has finished.
    static void Unload();
    static void CambiarAltura(int32_t height);
    static void CambiarTamano(int32_t width, int32_t height);

    /// @brief Receives "create <name>" and "destroy <name>" as modules come and go (tests).
    static void SetLifecycleObserver(std::function<void(const QString&)> observer);
};

/// @brief Splits "version;date" at the first ";": no ";" gives all of it as the version
/// and an empty date.
void SplitVersionFecha(const QString& text, QString& version, QString& fecha);

} // namespace qv
