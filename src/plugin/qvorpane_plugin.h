/* The entry points of the QVorpane plug-in (libqvorpane.so), for host programs that load it
 * with dlopen() and look them up with dlsym(), or link it. C and C++.
 *
 * Strings: QvBstr is a length-prefixed UTF-16 string: a block from malloc() holding the
 * 32-bit byte length, the characters and a zero unit, the pointer at the first character.
 * The W variants take zero-terminated UTF-16. A get...() call that fills a QvBstr frees
 * what the variable held first (pass null, or a string it gave) and stores a new copy, which
 * the host frees with free((char*)text - 4). The texts of the W get...() calls belong to
 * the plug-in and stay valid while it is loaded.
 * Errors reach a C++ host as exceptions thrown through the call. */
#ifndef QVORPANE_PLUGIN_H
#define QVORPANE_PLUGIN_H

#include <stdint.h> /* NOLINT(modernize-deprecated-headers): a C header too */

#ifdef __cplusplus
extern "C" {
#else
#include <uchar.h>
#endif

typedef char16_t* QvBstr; /* NOLINT(modernize-use-using): a C header too */

/* Opens the plug-in's session and window for the host's task handle; returns the window's
 * handle, 0 when it could not start. */
uintptr_t QOpLoadDll(int32_t handleTareas, QvBstr protocolo, QvBstr alias, QvBstr servidor,
                     QvBstr usuario, QvBstr password, QvBstr empresa, QvBstr parametros,
                     QvBstr versionFecha);
uintptr_t QOpLoadDllW(int32_t handleTareas, const char16_t* protocolo, const char16_t* alias,
                      const char16_t* servidor, const char16_t* usuario, const char16_t* password,
                      const char16_t* empresa, const char16_t* parametros,
                      const char16_t* versionFecha);
/* Closes the window and ends the session. */
void QOpUnLoadDll(void);

/* The host's frame changed size. */
void CambiarAltura(int32_t altura);
void CambiarTamano(int32_t ancho, int32_t alto);
void CambiarTamanoW(const char16_t* ancho, const char16_t* alto);

/* The identity of the application server the plug-in speaks to. */
void getServerGuidNet(QvBstr* value);
void getServerNameNet(QvBstr* value);
void getServerPublicT(QvBstr* value);
void getServerGuidNetW(const char16_t** value);
void getServerNameNetW(const char16_t** value);
void getServerPublicTW(const char16_t** value);

#ifdef __cplusplus
}
#endif

#endif
