/*
 * Turns the endpoint text of a connection into server addresses, and those into a single gRPC
 * target. ParseServerList splits and checks the text without touching the network; BalancedTarget
 * then looks every host up and picks one address family that all servers have. Bad entries, failed
 * lookups and lists without a common family all end in a Transport exception, so no server is
 * silently dropped.
 */
#include "serverlist.h"

#include "platform/error.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <set>
#include <string>
#include <vector>

namespace qv {
namespace {

[[noreturn]] void invalid(const QString& entry) {
    throw Exception(QStringLiteral("Dirección de servidor no válida: '%1' (se espera "
                                   "equipo:puerto, varios separados por comas, o "
                                   "embedded:<archivo>)")
                        .arg(entry),
                    ErrorKind::Transport);
}

ServerAddress parseOne(const QString& entry) {
    // The last colon separates the port because an IPv6 host has colons of its own: "[::1]:50051"
    // splits at 5 into "[::1]" and 50051. A result of 0 or -1 means an empty host or no colon.
    const int colon = entry.lastIndexOf(QLatin1Char(':'));
    if (colon <= 0)
        invalid(entry);
    bool ok = false;
    const int port = entry.mid(colon + 1).toInt(&ok);
    if (!ok || port <= 0 || port >= 65536)
        invalid(entry);
    QString host = entry.left(colon);
    if (host.startsWith(QLatin1Char('['))) {
        if (!host.endsWith(QLatin1Char(']')))
            invalid(entry);
        // Brackets belong to the endpoint syntax only; the lookup in resolve takes the bare
        // address.
        host = host.mid(1, host.size() - 2);
    }
    if (host.isEmpty())
        invalid(entry);
    return {host, port};
}

// The numeric addresses of one server, by family, as a target lists them.
struct Resolved {
    std::vector<std::string> v4;
    std::vector<std::string> v6;
};

Resolved resolve(const ServerAddress& server) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // Asking for one socket type keeps getaddrinfo from listing the same address once per type.
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const std::string host = server.host.toStdString();
    const std::string port = std::to_string(server.port);
    if (::getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0 || !found)
        throw Exception(
            QStringLiteral("No se encuentra el servidor de aplicaciones %1").arg(server.host),
            ErrorKind::Transport);
    Resolved resolved;
    for (const addrinfo* a = found; a; a = a->ai_next) {
        char text[INET6_ADDRSTRLEN] = {};
        if (a->ai_family == AF_INET) {
            const auto* in = reinterpret_cast<const sockaddr_in*>(a->ai_addr);
            if (::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text))
                resolved.v4.push_back(std::string(text) + ":" + port);
        } else if (a->ai_family == AF_INET6) {
            const auto* in = reinterpret_cast<const sockaddr_in6*>(a->ai_addr);
            // IPv6 addresses get their brackets back so that the port's colon stays
            // distinguishable.
            if (::inet_ntop(AF_INET6, &in->sin6_addr, text, sizeof text))
                resolved.v6.push_back("[" + std::string(text) + "]:" + port);
        }
    }
    ::freeaddrinfo(found);
    return resolved;
}

std::string joined(const std::string& scheme, const std::vector<std::string>& addresses) {
    std::string target = scheme;
    std::set<std::string> seen;
    for (const std::string& address : addresses) {
        if (!seen.insert(address).second)
            continue;
        if (target.size() > scheme.size())
            target += ',';
        target += address;
    }
    return target;
}

} // namespace

QList<ServerAddress> ParseServerList(const QString& endpoint) {
    QList<ServerAddress> servers;
    // split keeps empty parts, so "a:1,,b:2", a trailing comma or an empty endpoint reaches
    // parseOne as an empty entry and throws. A returned list therefore has at least one server.
    for (const QString& entry : endpoint.split(QLatin1Char(',')))
        servers.append(parseOne(entry.trimmed()));
    return servers;
}

std::string BalancedTarget(const QList<ServerAddress>& servers) {
    std::vector<std::string> v4;
    std::vector<std::string> v6;
    bool everyHasV4 = true;
    bool everyHasV6 = true;
    for (const ServerAddress& server : servers) {
        const Resolved resolved = resolve(server);
        // A family stays eligible only while each server so far has an address in it. With one
        // server on both families and another on IPv6 only, the IPv4 flag falls and the target
        // lists the IPv6 addresses of both.
        everyHasV4 = everyHasV4 && !resolved.v4.empty();
        everyHasV6 = everyHasV6 && !resolved.v6.empty();
        v4.insert(v4.end(), resolved.v4.begin(), resolved.v4.end());
        v6.insert(v6.end(), resolved.v6.begin(), resolved.v6.end());
    }
    // One channel speaks one family; IPv4 first, as most servers have it.
    if (everyHasV4)
        return joined("ipv4:", v4);
    if (everyHasV6)
        return joined("ipv6:", v6);
    throw Exception(QStringLiteral("Los servidores de aplicaciones de la lista no comparten una "
                                   "familia de direcciones (IPv4 o IPv6)"),
                    ErrorKind::Transport);
}

} // namespace qv
