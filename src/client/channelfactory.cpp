#include "channelfactory.h"

#include "platform/error.h"

#include <QFile>
#include <arpa/inet.h>
#include <grpcpp/grpcpp.h>
#include <netinet/in.h>

namespace qv {
namespace {

const QString kEmbeddedPrefix = QStringLiteral("embedded:");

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

QString hostOf(const QString& endpoint) {
    if (endpoint.startsWith(QLatin1Char('['))) {
        const int close = endpoint.indexOf(QLatin1Char(']'));
        return close > 0 ? endpoint.mid(1, close - 1) : QString();
    }
    return endpoint.section(QLatin1Char(':'), 0, 0);
}

bool hasPort(const QString& endpoint) {
    const int colon = endpoint.lastIndexOf(QLatin1Char(':'));
    if (colon <= 0)
        return false;
    bool ok = false;
    const int port = endpoint.mid(colon + 1).toInt(&ok);
    return ok && port > 0 && port < 65536;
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
    if (!hasPort(endpoint))
        throw Exception(QStringLiteral("Dirección de servidor no válida: '%1' (se espera "
                                       "equipo:puerto o embedded:<archivo>)")
                            .arg(endpoint),
                        ErrorKind::Transport);
    grpc::ChannelArguments args;
    args.SetMaxReceiveMessageSize(64 * 1024 * 1024);
    // A channel of its own connections: a new one after a lost server connects at once
    // instead of sharing the old one's pause before its next attempt.
    args.SetInt(GRPC_ARG_USE_LOCAL_SUBCHANNEL_POOL, 1);
    if (IsLoopbackHost(hostOf(endpoint)))
        return grpc::CreateCustomChannel(endpoint.toStdString(), grpc::InsecureChannelCredentials(),
                                         args);
    grpc::SslCredentialsOptions tls;
    if (!settings.tlsRootsFile.isEmpty()) {
        QFile roots(settings.tlsRootsFile);
        if (!roots.open(QIODevice::ReadOnly))
            throw Exception(QStringLiteral("No se pueden leer los certificados de '%1'")
                                .arg(settings.tlsRootsFile),
                            ErrorKind::Transport);
        tls.pem_root_certs = roots.readAll().toStdString();
    }
    return grpc::CreateCustomChannel(endpoint.toStdString(), grpc::SslCredentials(tls), args);
}

} // namespace qv
