#pragma once

#include <QString>
#include <QStringList>

namespace qv {

/// @brief One server of a list: its host (without brackets) and port.
struct ServerAddress {
    QString host;
    int port = 0;
};

/// @brief The servers of an endpoint "host:port" or "host:port,host:port,...", in their order;
/// blanks around each are ignored, an IPv6 host is written in brackets ("[::1]:50051").
/// @throws Exception (Transport) for an empty entry or one without a valid port.
QList<ServerAddress> ParseServerList(const QString& endpoint);

/// @brief A gRPC target that names every address the servers resolve to, for one channel that
/// balances over them: "ipv4:a:p,b:q" (or "ipv6:[a]:p,..." when some server has no IPv4
/// address). Names are resolved once, now.
/// @throws Exception (Transport) when a name does not resolve, or the servers share no family.
std::string BalancedTarget(const QList<ServerAddress>& servers);

} // namespace qv
