/*
 * Constructs the library module and gives it its fixed object name.
 */
#include "dtmgnlibre.h"

namespace qv {

TDtmGnLibre::TDtmGnLibre(QObject* parent) : QObject(parent) {
    setObjectName(QStringLiteral("DtmGnLibre"));
}

TDtmGnLibre::~TDtmGnLibre() = default;

} // namespace qv
