/*
 * Runs application servers inside this process, at most one per database path, and hands out gRPC
 * channels to them. A request is looked up by absolute path in a mutex-guarded registry; a miss
 * builds the options from the path and starts a host, which then stays registered for later
 * requests. The client reaches this through the connector that is installed when the plug-in
 * loads.
 */
#include "embeddedserver.h"

#include "client/channelfactory.h"
#include "client/pluginidentity.h"
#include "generation/sap_generator.h"
#include "platform/error.h"
#include "rpc/app_server.h"

#include <QDir>
#include <QFileInfo>
#include <map>
#include <mutex>

namespace qv {
namespace {

struct Registry {
    // Guards `hosts`; hold it for the lookup and the insertion together.
    std::mutex mutex;
    // Keyed by absolute path, so a relative and an absolute spelling of one file share a host.
    std::map<QString, std::unique_ptr<server::AppServerHost>> hosts;
};

// Never destroyed: the servers live as long as the process, and tearing gRPC down during
// static destruction is not safe.
Registry& registry() {
    static auto* instance = new Registry;
    return *instance;
}

server::ServerOptions optionsFor(const QString& databaseFile) {
    const QFileInfo info(databaseFile);
    server::ServerOptions options;
    options.databasePath = info.absoluteFilePath().toStdString();
    // For /datos/nomina.db this gives /datos/salida.
    options.outputFolder =
        QDir(info.absolutePath()).filePath(QStringLiteral("salida")).toStdString();
    options.identity.dcomClassId = ServerGuid().toStdString();
    options.identity.dcomName = ServerName().toStdString();
    options.identity.netGuid = ServerGuidNet().toStdString();
    options.identity.netName = ServerNameNet().toStdString();
    options.identity.publicKeyToken = PublicKeyToken().toStdString();
    options.generator = server::MakeSapGenerator();
    return options;
}

} // namespace

std::shared_ptr<grpc::Channel> EmbeddedServerChannel(const QString& databaseFile) {
    if (databaseFile.trimmed().isEmpty())
        throw Exception(QStringLiteral("Falta el archivo de base de datos del servidor integrado"),
                        ErrorKind::Transport);
    const QString key = QFileInfo(databaseFile).absoluteFilePath();
    Registry& r = registry();
    // Held while a server starts, so two threads asking for the same file cannot start it twice;
    // requests for other files wait too.
    std::lock_guard<std::mutex> lock(r.mutex);
    auto it = r.hosts.find(key);
    if (it == r.hosts.end()) {
        // Checked before the first start only; a running server is returned without looking at the
        // disk.
        if (!QFileInfo::exists(key))
            throw Exception(
                QStringLiteral("No existe la base de datos del servidor integrado: %1").arg(key),
                ErrorKind::Transport);
        try {
            // The host is started before emplace runs, so a failed start leaves no entry and the
            // next call tries again.
            it = r.hosts.emplace(key, server::AppServerHost::StartInProcess(optionsFor(key))).first;
        } catch (const std::exception& e) {
            // The two-argument arg() fills both places at once, so a "%2" inside the path is not
            // taken for a placeholder.
            throw Exception(QStringLiteral("No se pudo iniciar el servidor integrado sobre %1: %2")
                                .arg(key, QString::fromUtf8(e.what())),
                            ErrorKind::Transport);
        }
    }
    return it->second->inProcessChannel();
}

void InstallEmbeddedServer() {
    // Installs the same function each time, so Load can repeat it.
    SetEmbeddedConnector(&EmbeddedServerChannel);
}

} // namespace qv
