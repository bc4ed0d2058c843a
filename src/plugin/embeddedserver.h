#pragma once

#include <QString>
#include <memory>

namespace grpc {
class Channel;
}

namespace qv {

/// @brief An in-process channel to the application server running in this process on
/// `databaseFile`; the first call for a file starts that server, later calls share it.
/// Its output folder is "salida" beside the database. Thread-safe.
/// @throws Exception (Transport) when the server cannot start on that file.
std::shared_ptr<grpc::Channel> EmbeddedServerChannel(const QString& databaseFile);

/// @brief Installs EmbeddedServerChannel as the client's connector for "embedded:" endpoints.
void InstallEmbeddedServer();

} // namespace qv
