#pragma once

#include <QString>

namespace qv {

/// @brief The error code (an errno value) of the last failed call of the file-system
/// helpers (filesystem.h) on the calling thread; each thread keeps its own.
int GetLastError();

/// @brief Sets the code GetLastError() returns on the calling thread.
void SetLastError(int code);

/// @brief The system's text for an errno value, such as "No such file or directory";
/// "Error <code>" when the system has none.
QString SysErrorMessage(int code);

/// @brief Reports a file operation that failed: `what` with the quoted path for "%1" and
/// SysErrorMessage(code) for "%2".
/// @throws Exception (InOut), always.
[[noreturn]] void ThrowFileError(const QString& what, const QString& path, int code);

/// @brief Reports the use of a file that is no longer open, naming it.
/// @throws Exception (InOut), always.
[[noreturn]] void ThrowFileNotOpen(const QString& path);

} // namespace qv
