/*
 * Sets the date conventions of a new database session and reads two values from an ini file. The
 * constructor hooks DBGnLibreAfterConnect to the connection, so the session statements run again
 * after a reconnect, and the destructor unhooks it. FechaServidor and VersionMSSQL open the file
 * anew on each call and share no state with the hook.
 */
#include "dbsession.h"

#include "platform/datepatterns.h"
#include "platform/error.h"
#include "platform/formatsettings.h"
#include "platform/inifile.h"
#include "platform/pelmarpaths.h"
#include "sql/sdatabase.h"

namespace qv {
namespace {

constexpr int kDefaultSqlServerVersion = 65;

} // namespace

TGnSesionBD::TGnSesionBD() {
    DBGnLibre.SetAfterConnect([this](SDatabase& sender) { DBGnLibreAfterConnect(sender); });
}

TGnSesionBD::~TGnSesionBD() {
    // The handler captures this, so it must be gone before the object is; otherwise a later
    // connect would call into a destroyed object.
    DBGnLibre.SetAfterConnect(nullptr);
}

QString TGnSesionBD::TextosIniPath() {
    return PelmarPath(QStringLiteral("Version/Textos.ini"));
}

void TGnSesionBD::DBGnLibreAfterConnect(SDatabase&) {
    const QString driver = DBGnLibre.DriverID().toUpper();
    if (driver == QLatin1String("MSSQL")) {
        DBGnLibre.ExecSQL(QStringLiteral("SET NOCOUNT OFF"));
        DBGnLibre.ExecSQL(QStringLiteral("SET DATEFORMAT dmy"));
    } else if (driver == QLatin1String("ORA")) {
        DBGnLibre.ExecSQL(QStringLiteral("ALTER SESSION SET NLS_DATE_FORMAT = 'DD/MM/YYYY'"));
    }
}

QString TGnSesionBD::FechaServidor(TDateTime pDTFecha) {
    const TIniFile settings(TextosIniPath());
    const QString pattern = settings.ReadString(QStringLiteral("FormatoFechaServidor"),
                                                QStringLiteral("Formato"), QString());
    if (pattern.isEmpty())
        throw Exception(QStringLiteral("No se ha configurado un formato para fecha de servidor"));
    // The server's format must not follow the client's locale: separators stay as written.
    TFormatSettings literal = FormatSettings();
    // The separators are changed in a local copy, so formatting elsewhere is not affected.
    literal.DateSeparator = QLatin1Char('/');
    literal.TimeSeparator = QLatin1Char(':');
    return FormatDateTime(pattern, pDTFecha, literal);
}

int16_t TGnSesionBD::VersionMSSQL() {
    const TIniFile settings(TextosIniPath());
    return static_cast<int16_t>(settings.ReadInteger(
        QStringLiteral("VERSION"), QStringLiteral("MSSQL"), kDefaultSqlServerVersion));
}

} // namespace qv
