#pragma once

#include <QString>
#include <chrono>

namespace qv {

/// @brief Deployment settings of the client side of the server connection.
///
/// Read from the environment: QVORPANE_SERVER (the endpoint used when a connection names
/// no computer; default "embedded:<root>/Servidor/qvorpane.db"), QVORPANE_DEADLINE_SECONDS
/// (deadline of every server call; default 900, long enough for a generation of minutes),
/// QVORPANE_TLS_ROOTS (PEM file of the certificates that sign non-loopback servers).
struct ClientSettings {
    QString defaultEndpoint;
    std::chrono::milliseconds deadline{std::chrono::seconds(900)};
    QString tlsRootsFile;

    static ClientSettings FromEnvironment();
};

} // namespace qv
