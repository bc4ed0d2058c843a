#pragma once

#include <QString>

class QWidget;

/// @brief Where the host's errors go: a message box in the window, or, in a scripted run and
/// whenever there is no display, "ERROR: <message>" on standard output, where the scripted
/// run prints its outcome (a box nobody can close would hang the run).
void SetErrorsOnConsole(bool onConsole);
bool ErrorsOnConsole();

/// @brief True when Qt has no real display to show windows on (offscreen, minimal).
bool NoDisplay();

/// @brief Shows or prints one error, as set above.
void ShowHostError(QWidget* parent, const QString& message);
