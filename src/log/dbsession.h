#pragma once

#include "logstate.h"
#include "platform/datetime.h"

#include <QString>
#include <cstdint>

namespace qv {

class SDatabase;

/// @brief The set-up of the sessions of the module's connection DBGnLibre, and the two
/// services that read the installation's settings file Textos.ini (found under the
/// installation root as "Version/Textos.ini", in either letter case).
class TGnSesionBD : public virtual TGnEstadoLog {
  public:
    /// @brief Makes DBGnLibreAfterConnect the after-connect event of DBGnLibre.
    TGnSesionBD();
    ~TGnSesionBD() override;

    /// @brief Prepares a new session of DBGnLibre by its driver id (letter case ignored):
    /// "MSSQL" runs "SET NOCOUNT OFF" and "SET DATEFORMAT dmy"; "ORA" runs
    /// "ALTER SESSION SET NLS_DATE_FORMAT = 'DD/MM/YYYY'"; any other kind runs nothing.
    /// `Sender` is not consulted.
    /// @throws the database's error for a statement it rejects.
    void DBGnLibreAfterConnect(SDatabase& Sender);

    /// @brief `pDTFecha` written with the pattern of key "Formato" of section
    /// "FormatoFechaServidor": d, m, y, h, n and s tokens as in FormatDateTime, every other
    /// character (also "/" and ":") copied as it stands.
    /// @throws Exception "No se ha configurado un formato para fecha de servidor" when the
    /// pattern is missing or empty.
    QString FechaServidor(TDateTime pDTFecha);

    /// @brief The integer of key "MSSQL" of section "VERSION"; 65 when the file, the key or a
    /// valid integer is missing. Never throws.
    int16_t VersionMSSQL();

    /// @brief Where the settings file is read from.
    static QString TextosIniPath();
};

} // namespace qv
