#pragma once

#include <QLocale>

namespace qv {

/// @brief Qt's own texts in Spanish whatever the locale's language: the buttons of the
/// standard dialogs ("Aceptar", "Cancelar"), the file dialog, the print preview. Installs
/// qtbase_es from Qt's translations folder on the application, beside the translators the
/// host installed: it is asked first, and leaves every text it does not hold, the host's own,
/// to them. Returns false when the file is not there (Qt's translations are not installed).
/// Calling it again while installed does nothing.
bool InstallQtSpanish();

/// @brief Removes what InstallQtSpanish installed; the host's translators stay.
void RemoveQtSpanish();

/// @brief The locale of dates shown by Qt's widgets (the calendar's month and day names):
/// the locale's own when it is Spanish, else Spanish of its territory.
QLocale SpanishLocale();

} // namespace qv
