// The plug-in's exported entry points. On x86-64 Linux the host's register convention and
// stdcall are both the platform's C convention; what differs is the string kind:
// length-prefixed wide strings (BSTR) for QOpLoadDll and the non-W identity exports,
// zero-terminated UTF-16 for the W variants. Errors are not caught here: they reach the
// host as qv::Exception.

#include "platform/numberpatterns.h"
#include "platform/widestring.h"
#include "pluginsession.h"
#include "qvorpane_plugin.h" // the declarations host developers get, checked here

#include <cstdint>

#define QV_EXPORT extern "C" __attribute__((visibility("default")))

using qv::BSTR;

namespace {

QString bstrText(const char16_t* text) {
    return qv::BstrToQString(text);
}
QString wideText(const char16_t* text) {
    return qv::WideTextToQString(text);
}

void storeCopy(BSTR* target, const QString& value) {
    if (!target)
        return;
    qv::SysFreeString(*target);
    *target = qv::QStringToBstr(value);
}

} // namespace

QV_EXPORT uintptr_t QOpLoadDll(int32_t handleTareas, BSTR protocolo, BSTR alias, BSTR servidor,
                               BSTR usuario, BSTR password, BSTR empresa, BSTR parametros,
                               BSTR versionFecha) {
    return qv::PluginSession::Load(
        {handleTareas, bstrText(protocolo), bstrText(alias), bstrText(servidor), bstrText(usuario),
         bstrText(password), bstrText(empresa), bstrText(parametros), bstrText(versionFecha)});
}

QV_EXPORT uintptr_t QOpLoadDllW(int32_t handleTareas, const char16_t* protocolo,
                                const char16_t* alias, const char16_t* servidor,
                                const char16_t* usuario, const char16_t* password,
                                const char16_t* empresa, const char16_t* parametros,
                                const char16_t* versionFecha) {
    return qv::PluginSession::Load(
        {handleTareas, wideText(protocolo), wideText(alias), wideText(servidor), wideText(usuario),
         wideText(password), wideText(empresa), wideText(parametros), wideText(versionFecha)});
}

QV_EXPORT void QOpUnLoadDll() {
    qv::PluginSession::Unload();
}

QV_EXPORT void CambiarAltura(int32_t altura) {
    qv::PluginSession::CambiarAltura(altura);
}

QV_EXPORT void CambiarTamano(int32_t ancho, int32_t alto) {
    qv::PluginSession::CambiarTamano(ancho, alto);
}

QV_EXPORT void CambiarTamanoW(const char16_t* ancho, const char16_t* alto) {
    qv::PluginSession::CambiarTamano(qv::StrToInt(wideText(ancho)), qv::StrToInt(wideText(alto)));
}

QV_EXPORT void getServerGuidNet(BSTR* value) {
    storeCopy(value, qv::ServerGuidNet());
}
QV_EXPORT void getServerNameNet(BSTR* value) {
    storeCopy(value, qv::ServerNameNet());
}
QV_EXPORT void getServerPublicT(BSTR* value) {
    storeCopy(value, qv::PublicKeyToken());
}

QV_EXPORT void getServerGuidNetW(const char16_t** value) {
    if (value)
        *value = qv::ServerGuidNetText();
}
QV_EXPORT void getServerNameNetW(const char16_t** value) {
    if (value)
        *value = qv::ServerNameNetText();
}
QV_EXPORT void getServerPublicTW(const char16_t** value) {
    if (value)
        *value = qv::PublicKeyTokenText();
}
