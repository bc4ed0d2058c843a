#pragma once

#include "process/frmvorpane.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QPointer>

namespace qv::test {

// Presses Accept (or Validar) as a user would and lets the form's event loop run until the
// run has ended, as it does between the clerk's clicks.
// The form may go meanwhile (an unload).
inline void AwaitRun(TFrmVorpane& form) {
    const QPointer<TFrmVorpane> alive = &form;
    QDeadlineTimer deadline(std::chrono::minutes(5));
    while (alive && alive->Procesando() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
}

inline void Aceptar(TFrmVorpane& form) {
    const QPointer<TFrmVorpane> alive = &form;
    form.BitBtnAceptaClick();
    if (alive)
        AwaitRun(form);
}

inline void Validar(TFrmVorpane& form) {
    const QPointer<TFrmVorpane> alive = &form;
    form.btnValidarClick();
    if (alive)
        AwaitRun(form);
}

} // namespace qv::test
