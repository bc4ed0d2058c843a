#pragma once

#include "core/textrules.h"

#include <QString>
#include <QStringView>

namespace qv {

/// @brief True for the characters trimming removes (IsTrimmedCode).
inline bool IsBlankOrControl(QChar c) {
    return IsTrimmedCode(c.unicode());
}

/// @brief The text without leading and trailing characters with codes up to 32.
QStringView TrimControl(QStringView text);
inline QString TrimControl(const QString& text) {
    return TrimControl(QStringView(text)).toString();
}

/// @brief The text in single quotes, a single quote inside doubled (as SQL literals and the
/// system's messages write names).
QString QuotedStr(const QString& text);

} // namespace qv
