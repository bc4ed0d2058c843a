/*
 * Creates the single application object on the first Instance() call; later calls return it.
 */
#include "applicationobject.h"

namespace qv {

TApplicationObject::TApplicationObject() {
    setObjectName(QStringLiteral("Application"));
}

TApplicationObject& TApplicationObject::Instance() {
    static TApplicationObject instance;
    return instance;
}

} // namespace qv
