#pragma once

#include "clientsettings.h"

#include <QString>
#include <memory>

namespace grpc {
class Channel;
}

namespace qv {

/// @brief Opens a channel to the server running in this process on a database file.
using EmbeddedConnector = std::shared_ptr<grpc::Channel> (*)(const QString& databaseFile);

/// @brief Makes "embedded:" endpoints use `connector`. The client does not carry the server
/// itself; the program that links it installs the connector once at start (not thread-safe
/// against concurrent OpenChannel calls).
void SetEmbeddedConnector(EmbeddedConnector connector);

/// @brief True for "localhost", 127.0.0.0/8 and ::1 (with or without brackets).
bool IsLoopbackHost(const QString& host);

/// @brief A channel to an endpoint: "host:port" (TLS unless loopback), several of them
/// separated by commas (one channel that balances calls round robin over the servers that
/// are up and report SERVING on the standard health check; plain text only when all are
/// loopback), or "embedded:<sqlite file>" (the in-process server on that database).
/// @throws Exception (Transport) for an endpoint that cannot be used.
std::shared_ptr<grpc::Channel> OpenChannel(const QString& endpoint, const ClientSettings& settings);

} // namespace qv
