/*
 * Keeps a last error code per thread and turns errno values into texts and exceptions.
 */
#include "systemerror.h"

#include "error.h"

#include <cstring>

namespace qv {
namespace {

thread_local int tLastError = 0;

// The two strerror_r flavours: XSI returns a status and fills the buffer, GNU returns the text.
[[maybe_unused]] const char* strerrorText(int status, const char* buffer) {
    return status == 0 ? buffer : nullptr;
}
[[maybe_unused]] const char* strerrorText(const char* text, const char*) {
    return text;
}

QString quoted(const QString& path) {
    return QLatin1Char('"') + path + QLatin1Char('"');
}

} // namespace

int GetLastError() {
    return tLastError;
}

void SetLastError(int code) {
    tLastError = code;
}

QString SysErrorMessage(int code) {
    char buffer[256] = {};
    const char* text = strerrorText(::strerror_r(code, buffer, sizeof buffer), buffer);
    if (!text)
        return QStringLiteral("Error %1").arg(code);
    return QString::fromLocal8Bit(text);
}

void ThrowFileError(const QString& what, const QString& path, int code) {
    // Both values go into one arg call, so a "%2" inside the path is not taken for the message's
    // place.
    throw Exception(what.arg(quoted(path), SysErrorMessage(code)), ErrorKind::InOut);
}

void ThrowFileNotOpen(const QString& path) {
    throw Exception(QStringLiteral("El archivo %1 no está abierto").arg(quoted(path)),
                    ErrorKind::InOut);
}

} // namespace qv
