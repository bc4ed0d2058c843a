/*
 * Builds the client's settings from environment variables, keeping the default where a variable is
 * blank or unusable.
 */
#include "clientsettings.h"

#include "platform/pelmarpaths.h"

#include <cstdlib>

namespace qv {

ClientSettings ClientSettings::FromEnvironment() {
    ClientSettings settings;
    settings.defaultEndpoint = qEnvironmentVariable("QVORPANE_SERVER");
    if (settings.defaultEndpoint.trimmed().isEmpty())
        settings.defaultEndpoint =
            QStringLiteral("embedded:") + PelmarPath(QStringLiteral("Servidor/qvorpane.db"));
    bool ok = false;
    const int seconds = qEnvironmentVariableIntValue("QVORPANE_DEADLINE_SECONDS", &ok);
    // "30" gives 30000 ms; text that is not a number, zero and negative values keep the 900 s
    // default.
    if (ok && seconds > 0)
        settings.deadline = std::chrono::seconds(seconds);
    settings.tlsRootsFile = qEnvironmentVariable("QVORPANE_TLS_ROOTS");
    return settings;
}

} // namespace qv
