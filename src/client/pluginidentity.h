#pragma once

#include <QString>

namespace qv {

/// @brief The fixed identities of the application server, deployment settings of the build
/// (CMake cache variables QV_SERVER_GUID, QV_SERVER_GUID_NET, QV_PUBLIC_KEY_TOKEN).
QString ServerGuid();
QString ServerName();
QString ServerGuidNet();
QString ServerNameNet();
QString PublicKeyToken();

/// @brief The same three .NET values as static zero-terminated UTF-16 text owned by the
/// library, for the W exports.
const char16_t* ServerGuidNetText();
const char16_t* ServerNameNetText();
const char16_t* PublicKeyTokenText();

} // namespace qv
