/*
 * Sends the host's errors to a message box or to standard output, as chosen by one flag for the
 * whole process, which starts on the message box.
 */
#include "errordisplay.h"

#include <QGuiApplication>
#include <QMessageBox>
#include <cstdio>

namespace {

bool& onConsole() {
    static bool value = false;
    return value;
}

} // namespace

void SetErrorsOnConsole(bool console) {
    onConsole() = console;
}

bool ErrorsOnConsole() {
    return onConsole();
}

bool NoDisplay() {
    const QString platform = QGuiApplication::platformName();
    return platform == QLatin1String("offscreen") || platform == QLatin1String("minimal");
}

void ShowHostError(QWidget* parent, const QString& message) {
    if (onConsole()) {
        std::printf("ERROR: %s\n", message.toUtf8().constData());
        // Flushed so that a reader of redirected output gets the line immediately.
        std::fflush(stdout);
        return;
    }
    QMessageBox::critical(parent, QStringLiteral("Pelmar"), message);
}
