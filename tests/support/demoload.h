#pragma once

#include "demodatabase.h"
#include "plugin/pluginsession.h"

namespace qv::test {

/// @brief The load arguments of ANA's session on `server` (an address or an embedded
/// endpoint) for `company`, through `protocol`, as the host passes them.
inline LoadArguments DemoLoad(const QString& server, const QString& company = QStringLiteral("1"),
                              const QString& protocol = QStringLiteral("DCOM")) {
    return {1,
            protocol,
            QStringLiteral("PELMAR"),
            server,
            QStringLiteral("ANA"),
            DemoDatabase::Password(),
            company,
            {},
            QStringLiteral("1.0;hoy")};
}

} // namespace qv::test
