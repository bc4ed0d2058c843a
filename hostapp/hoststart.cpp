#include "hoststart.h"

#include "errordisplay.h"

LoadFailure ClassifyLoadFailure(const QString& message) {
    if (message.contains(QStringLiteral("Usuario o contraseña incorrectos")))
        return LoadFailure::WrongCredentials;
    if (message.contains(QStringLiteral("No se puede conectar con el servidor de aplicaciones")))
        return LoadFailure::Unreachable;
    return LoadFailure::Other;
}

bool StartHost(HostWindow& window, HostSession& session, const StartPrompts& prompts) {
    int tries = 1;
    for (;;) {
        window.setPassword(session.password);
        QString error;
        if (window.loadPlugin(&error))
            return true;
        const LoadFailure failure = ClassifyLoadFailure(error);
        if (failure == LoadFailure::WrongCredentials && tries < kLoginTries) {
            ++tries;
            if (!prompts.password(session, error))
                return false;
            continue;
        }
        if (failure == LoadFailure::Unreachable) {
            if (!prompts.retry(error))
                return false;
            continue;
        }
        ShowHostError(&window, error);
        return false;
    }
}
