/*
 * Turns the two data module pointers into references: an accessor throws when its pointer is null,
 * so callers need no check of their own.
 */
#include "modules.h"

#include "dtmvorpane.h"
#include "gnlibre/dtmgnlibre.h"
#include "platform/error.h"

namespace qv {

TDtmVorpane& RequireDtmVorpane() {
    if (!DtmVorpane)
        throw Exception(QStringLiteral("El módulo de datos de la interfaz no existe"));
    return *DtmVorpane;
}

TDtmGnLibre& RequireDtmGnLibre() {
    if (!DtmGnLibre)
        throw Exception(QStringLiteral("El módulo de la librería general no existe"));
    return *DtmGnLibre;
}

} // namespace qv
