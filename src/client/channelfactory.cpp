#include "channelfactory.h"

#include "listednamesverifier.h"
#include "platform/error.h"
#include "serverlist.h"

#include <QFile>
#include <algorithm>
#include <arpa/inet.h>
#include <grpcpp/grpcpp.h>
#include <grpcpp/security/tls_certificate_provider.h>
#include <grpcpp/security/tls_credentials_options.h>
#include <netinet/in.h>

namespace qv {
namespace {

const QString kEmbeddedPrefix = QStringLiteral("embedded:");

// Returns a reference so that the setter and the reader share one variable. Being local to the
// function, it is ready even if another file's static initializer installs the connector.
EmbeddedConnector& embeddedConnector() {
    static EmbeddedConnector connector = nullptr;
    return connector;
}

std::shared_ptr<grpc::Channel> embeddedChannel(const QString& databaseFile) {
    const EmbeddedConnector connector = embeddedConnector();
    if (connector == nullptr)
        throw Exception(QStringLiteral("El servidor integrado no está disponible en este programa"),
                        ErrorKind::Transport);
    return connector(databaseFile);
}

// Round robin over the servers that are up and whose standard health check answers SERVING:
// a server whose database is gone says NOT_SERVING and takes no calls until it is back.
constexpr const char* kBalancing = R"({"loadBalancingConfig": [{"round_robin": {}}],
                                       "healthCheckConfig": {"serviceName": ""}})";

grpc::ChannelArguments channelArguments() {
    grpc::ChannelArguments args;
    args.SetMaxReceiveMessageSize(64 * 1024 * 1024);
    // A channel of its own connections: a new one after a lost server connects at once
    // instead of sharing the old one's pause before its next attempt.
    args.SetInt(GRPC_ARG_USE_LOCAL_SUBCHANNEL_POOL, 1);
    return args;
}

std::string trustedRoots(const ClientSettings& settings) {
    if (settings.tlsRootsFile.isEmpty())
        return {};
    QFile roots(settings.tlsRootsFile);
    if (!roots.open(QIODevice::ReadOnly))
        throw Exception(
            QStringLiteral("No se pueden leer los certificados de '%1'").arg(settings.tlsRootsFile),
            ErrorKind::Transport);
    return roots.readAll().toStdString();
}

std::shared_ptr<grpc::Channel> singleChannel(const QString& endpoint, const ServerAddress& server,
                                             const ClientSettings& settings) {
    const grpc::ChannelArguments args = channelArguments();
    if (IsLoopbackHost(server.host))
        return grpc::CreateCustomChannel(endpoint.toStdString(), grpc::InsecureChannelCredentials(),
                                         args);
    grpc::SslCredentialsOptions tls;
    tls.pem_root_certs = trustedRoots(settings);
    return grpc::CreateCustomChannel(endpoint.toStdString(), grpc::SslCredentials(tls), args);
}

// TLS over several servers: the chain is checked against the roots as for one server; the
// name against the list, since the channel's own name is the list itself.
std::shared_ptr<grpc::ChannelCredentials> balancedTls(const QList<ServerAddress>& servers,
                                                      const ClientSettings& settings) {
    grpc::experimental::TlsChannelCredentialsOptions options;
    const std::string roots = trustedRoots(settings);
    if (!roots.empty()) {
        options.set_certificate_provider(
            std::make_shared<grpc::experimental::StaticDataCertificateProvider>(roots));
        options.watch_root_certs();
    }
    QStringList hosts;
    for (const ServerAddress& server : servers)
        hosts << server.host;
    options.set_verify_server_certs(true);
    options.set_check_call_host(false);
    options.set_certificate_verifier(ListedNamesVerifier(hosts));
    return grpc::experimental::TlsCredentials(options);
}

std::shared_ptr<grpc::Channel> balancedChannel(const QList<ServerAddress>& servers,
                                               const ClientSettings& settings) {
    grpc::ChannelArguments args = channelArguments();
    args.SetServiceConfigJSON(kBalancing);
    const bool allLoopback =
        std::all_of(servers.begin(), servers.end(),
                    [](const ServerAddress& s) { return IsLoopbackHost(s.host); });
    const std::string target = BalancedTarget(servers);
    if (allLoopback)
        return grpc::CreateCustomChannel(target, grpc::InsecureChannelCredentials(), args);
    return grpc::CreateCustomChannel(target, balancedTls(servers, settings), args);
}

} // namespace

void SetEmbeddedConnector(EmbeddedConnector connector) {
    embeddedConnector() = connector;
}

// A parsed address, never a prefix of the text: "127.example.org" is a remote name.
bool IsLoopbackHost(const QString& host) {
    QString h = host.trimmed().toLower();
    if (h.startsWith(QLatin1Char('[')) && h.endsWith(QLatin1Char(']')))
        h = h.mid(1, h.size() - 2);
    if (h == QLatin1String("localhost"))
        return true;
    // Characters outside Latin-1 are replaced here, and inet_pton then refuses the text.
    const QByteArray text = h.toLatin1();
    in_addr v4{};
    if (::inet_pton(AF_INET, text.constData(), &v4) == 1)
        return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    return ::inet_pton(AF_INET6, text.constData(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

std::shared_ptr<grpc::Channel> OpenChannel(const QString& endpoint,
                                           const ClientSettings& settings) {
    if (endpoint.startsWith(kEmbeddedPrefix, Qt::CaseInsensitive))
        return embeddedChannel(endpoint.mid(kEmbeddedPrefix.size()));
    const QList<ServerAddress> servers = ParseServerList(endpoint);
    if (servers.size() == 1)
        return singleChannel(endpoint.trimmed(), servers.first(), settings);
    return balancedChannel(servers, settings);
}

} // namespace qv
