#pragma once

// The shared pieces for targets of the client, whose texts are QStrings.

#include "fuzzsupport.h"

#include <QByteArray>
#include <QString>

namespace qv::fuzz {

/// @brief The input read as UTF-8, as texts reach the program.
inline QString Text(const uint8_t* data, size_t size) {
    return QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
}

[[noreturn]] inline void Finding(const char* property, const QString& detail) {
    const QByteArray utf8 = detail.toUtf8();
    Finding(property, std::string_view(utf8.constData(), static_cast<size_t>(utf8.size())));
}

inline void Check(bool holds, const char* property, const QString& detail) {
    if (!holds)
        Finding(property, detail);
}

} // namespace qv::fuzz
