/*
 * Serves the metrics text over plain HTTP from one background thread. The constructor binds the
 * socket, creates a wake pipe and only then starts the thread, which polls both and answers one
 * client at a time, one request for each connection. The destructor writes a byte to the pipe and
 * joins the thread, so the descriptors stay open as long as the thread uses them. Errors while
 * setting up are thrown to the creator; later ones only end the connection or the loop.
 */
#include "cli/metrics_endpoint.h"

#include "base/metrics.h"
#include "base/server_error.h"
#include "base/server_log.h"
#include "cli/arguments.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace qv::server {
namespace {

// Tested before each read of up to 1024 bytes, so a request can grow to 9215 bytes at most before
// reading stops.
constexpr size_t kRequestBytes = 8192;

struct HostPort {
    std::string host;
    std::string port;
};

HostPort splitAddress(const std::string& address) {
    // The last colon separates the port, because an IPv6 host has colons of its own: "[::1]:9100"
    // gives the host "::1" and the port "9100". An empty host or port is refused.
    const size_t colon = address.rfind(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == address.size())
        throw UsageError{"--metrics-listen debe ser EQUIPO:PUERTO: '" + address + "'"};
    std::string host = address.substr(0, colon);
    if (host.size() > 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    return {host, address.substr(colon + 1)};
}

// Asks the socket instead of repeating the argument, so that port 0 shows the port the system
// chose. Empty when the socket cannot tell.
std::string addressOf(int fd) {
    sockaddr_storage bound{};
    socklen_t length = sizeof bound;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length) != 0)
        return {};
    char host[INET6_ADDRSTRLEN] = {};
    if (bound.ss_family == AF_INET6) {
        const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&bound);
        ::inet_ntop(AF_INET6, &v6->sin6_addr, host, sizeof host);
        return "[" + std::string(host) + "]:" + std::to_string(ntohs(v6->sin6_port));
    }
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(&bound);
    ::inet_ntop(AF_INET, &v4->sin_addr, host, sizeof host);
    return std::string(host) + ':' + std::to_string(ntohs(v4->sin_port));
}

std::string cannotListen(const HostPort& where, const std::string& problem) {
    return "no se pueden servir las métricas en " + where.host + ":" + where.port + ": " + problem;
}

// Tries the resolved addresses in order and keeps the first that both binds and listens. The port
// must be a number, since service names are not looked up.
UniqueFd listenOn(const HostPort& where) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    if (const int error = ::getaddrinfo(where.host.c_str(), where.port.c_str(), &hints, &found))
        ThrowInternal(cannotListen(where, ::gai_strerror(error)));
    std::string problem = "ninguna dirección";
    for (const addrinfo* candidate = found; candidate; candidate = candidate->ai_next) {
        UniqueFd fd(::socket(candidate->ai_family, candidate->ai_socktype | SOCK_CLOEXEC,
                             candidate->ai_protocol));
        // A family this machine cannot open is passed over, leaving the problem text as it was.
        if (!fd.valid())
            continue;
        const int yes = 1;
        ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        if (::bind(fd.get(), candidate->ai_addr, candidate->ai_addrlen) == 0 &&
            ::listen(fd.get(), 16) == 0) {
            ::freeaddrinfo(found);
            return fd;
        }
        // Taken before fd closes at the end of the turn, which could change errno. The error
        // thrown names the last address's problem.
        problem = std::strerror(errno);
    }
    ::freeaddrinfo(found);
    ThrowInternal(cannotListen(where, problem));
}

void sendAll(int fd, const std::string& text) {
    size_t sent = 0;
    while (sent < text.size()) {
        // MSG_NOSIGNAL turns a client that hung up into an error return; without it SIGPIPE could
        // end the whole server.
        const ssize_t n = ::send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            return;
        sent += static_cast<size_t>(n);
    }
}

std::string response(const char* status, const char* type, const std::string& body) {
    return std::string("HTTP/1.1 ") + status + "\r\nContent-Type: " + type +
           "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" +
           body;
}

// The request line's target, once the headers have arrived; empty for anything else.
std::string requestedPath(int client) {
    std::string request;
    char buffer[1024];
    while (request.find("\r\n\r\n") == std::string::npos && request.size() < kRequestBytes) {
        const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
        // The client closed, failed or stayed silent past its time limit: the empty path leads to
        // the 404 answer.
        if (n <= 0)
            return {};
        request.append(buffer, static_cast<size_t>(n));
    }
    if (request.rfind("GET ", 0) != 0)
        return {};
    // In "GET /metrics HTTP/1.1" the target starts at 4 and the next space is at 12, so 8
    // characters are taken: "/metrics".
    const size_t end = request.find(' ', 4);
    return end == std::string::npos ? std::string() : request.substr(4, end - 4);
}

} // namespace

MetricsEndpoint::MetricsEndpoint(const std::string& address, ServerLog& log)
    : m_log(log), m_listener(listenOn(splitAddress(address))) {
    int wake[2];
    if (::pipe2(wake, O_CLOEXEC) != 0)
        ThrowInternal("no se puede crear la tubería del servidor de métricas");
    m_wakeRead.reset(wake[0]);
    m_wakeWrite.reset(wake[1]);
    m_address = addressOf(m_listener.get());
    m_log.write("métricas en http://" + m_address + "/metrics");
    // Started last, because serve() uses the listener and the pipe from its first turn.
    m_thread = std::thread([this] { serve(); });
}

MetricsEndpoint::~MetricsEndpoint() {
    const char stop = 's';
    // The poll has no time limit, so this byte is what ends it. An answer under way is finished
    // before the join returns.
    [[maybe_unused]] const ssize_t written = ::write(m_wakeWrite.get(), &stop, 1);
    m_thread.join();
}

void MetricsEndpoint::serve() {
    for (;;) {
        pollfd waits[2] = {{m_listener.get(), POLLIN, 0}, {m_wakeRead.get(), POLLIN, 0}};
        if (::poll(waits, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        // Looked at before the listener, so a stop goes ahead of connections still waiting.
        if (waits[1].revents)
            return;
        const UniqueFd client(::accept4(m_listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (client.valid())
            answer(client.get());
    }
}

void MetricsEndpoint::answer(int client) {
    // Clients share one thread, so a silent one would hold up the rest and the destructor's join;
    // each receive or send gives up after two seconds without progress.
    const timeval patience{2, 0};
    ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
    ::setsockopt(client, SOL_SOCKET, SO_SNDTIMEO, &patience, sizeof patience);
    const std::string path = requestedPath(client);
    // A query string is accepted and ignored, while a longer name such as "/metricsx" gets the
    // 404.
    if (path == "/metrics" || path.rfind("/metrics?", 0) == 0)
        sendAll(client, response("200 OK", "text/plain; version=0.0.4; charset=utf-8",
                                 metrics::MetricsText()));
    else
        sendAll(client, response("404 Not Found", "text/plain; charset=utf-8",
                                 "aquí solo se sirve /metrics\n"));
}

} // namespace qv::server
