/*
 * Supplies the identity strings of the application server as QString values, the .NET ones also as
 * static UTF-16 text, with defaults for the values the build does not define.
 */
#include "pluginidentity.h"

#ifndef QV_SERVER_GUID
#define QV_SERVER_GUID "{6C1F2A53-3F0E-4D3B-9E0A-5A7B2C9D1E47}"
#endif
#ifndef QV_SERVER_GUID_NET
#define QV_SERVER_GUID_NET "{0B8E6D2C-71A4-4F5E-8C3D-2E9F1A6B7C58}"
#endif
#ifndef QV_PUBLIC_KEY_TOKEN
#define QV_PUBLIC_KEY_TOKEN "9f2c4e6a8b1d3f57"
#endif

// Pasting with ## does not expand its operand, so QV_WIDE expands the setting first and this macro
// then puts the u prefix on the resulting literal.
#define QV_WIDE_(text) u##text
#define QV_WIDE(text) QV_WIDE_(text)

namespace qv {

QString ServerGuid() {
    return QStringLiteral(QV_SERVER_GUID);
}
QString ServerName() {
    return QStringLiteral("QVorpane.QVorpaneDmr");
}
QString ServerGuidNet() {
    return QStringLiteral(QV_SERVER_GUID_NET);
}
QString ServerNameNet() {
    return QStringLiteral("QVorpaneBD.QVorpane");
}
QString PublicKeyToken() {
    return QStringLiteral(QV_PUBLIC_KEY_TOKEN);
}

const char16_t* ServerGuidNetText() {
    return QV_WIDE(QV_SERVER_GUID_NET);
}
const char16_t* ServerNameNetText() {
    return u"QVorpaneBD.QVorpane";
}
const char16_t* PublicKeyTokenText() {
    return QV_WIDE(QV_PUBLIC_KEY_TOKEN);
}

} // namespace qv
