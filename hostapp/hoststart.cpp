/*
 * Repeats the loading of the plug-in until it succeeds, the person gives up or the error allows no
 * other try. StartHost() hands the session's password to the window, calls loadPlugin() and sorts
 * a failure by its text; a prompt then changes the session or agrees to another round. The prompts
 * are passed in as functions, and HostPrompts() supplies those that use the environment, dialogs
 * and the console.
 */
#include "hoststart.h"

#include "errordisplay.h"

#include <QInputDialog>
#include <QMessageBox>
#include <QPushButton>

// The phrases are looked for anywhere in the message, but word for word: a reworded text falls to
// Other, which ends the start.
LoadFailure ClassifyLoadFailure(const QString& message) {
    if (message.contains(QStringLiteral("Usuario o contraseña incorrectos")))
        return LoadFailure::WrongCredentials;
    if (message.contains(QStringLiteral("No se puede conectar con el servidor de aplicaciones")))
        return LoadFailure::Unreachable;
    return LoadFailure::Other;
}

bool StartHost(HostWindow& window, HostSession& session, const StartPrompts& prompts) {
    // The first load counts as a try, so with kLoginTries at 3 the password is asked for twice and
    // the third refusal is shown as a final error. Rounds for an unreachable server are not
    // counted.
    int tries = 1;
    for (;;) {
        // Repeated in each round because the prompt writes to the caller's session, while the
        // window loads from its own.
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

// The prompt of the log-in: first the password of the environment when there is one; after
// a refusal (`reason`) the dialog again, the user code kept.
bool AskPassword(HostSession& s, const QString& reason) {
    const QByteArray fromEnv = qgetenv("PELMAR_PASSWORD");
    // Taking the variable again after a refusal would only resend the same password and use up the
    // tries.
    if (reason.isEmpty() && !fromEnv.isEmpty()) {
        s.password = QString::fromUtf8(fromEnv);
        return true;
    }
    if (ErrorsOnConsole()) { // nobody could answer the prompt
        ShowHostError(
            nullptr, reason.isEmpty()
                         ? QStringLiteral("Falta la contraseña de %1 (PELMAR_PASSWORD)").arg(s.user)
                         : reason);
        return false;
    }
    const QString label = QStringLiteral("Contraseña de %1:").arg(s.user);
    bool ok = false;
    const QString password =
        QInputDialog::getText(nullptr, QStringLiteral("Pelmar"),
                              reason.isEmpty() ? label : reason + QLatin1Char('\n') + label,
                              QLineEdit::Password, QString(), &ok);
    // A cancelled dialog leaves the old password in place; an empty one confirmed with OK is taken
    // as the answer.
    if (ok)
        s.password = password;
    return ok;
}

// A server that cannot be reached at the start: the clerk may start it and try again.
bool AskRetry(const QString& message) {
    if (ErrorsOnConsole()) {
        ShowHostError(nullptr, message);
        return false;
    }
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Pelmar"),
                    message + QStringLiteral("\n\n¿Desea intentar de nuevo?"),
                    QMessageBox::Retry | QMessageBox::Cancel);
    box.button(QMessageBox::Retry)->setText(QStringLiteral("&Reintentar"));
    box.button(QMessageBox::Cancel)->setText(QStringLiteral("&Cancelar"));
    box.setDefaultButton(QMessageBox::Retry);
    return box.exec() == QMessageBox::Retry;
}

StartPrompts HostPrompts() {
    return {[](HostSession& s, const QString& reason) { return AskPassword(s, reason); }, AskRetry};
}
