#include "support/sourcerelay.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace qv::server::bench {
namespace {

sockaddr_in loopback(const std::string& address, int port) {
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET, address.c_str(), &at.sin_addr);
    return at;
}

// Copies what one side sends to the other; false once either closes.
bool pass(int from, int to) {
    char buffer[64 * 1024];
    const ssize_t got = ::read(from, buffer, sizeof buffer);
    if (got <= 0)
        return false;
    // A write may take only part: if 40000 of 65536 bytes go, the next turn sends the other 25536.
    for (ssize_t sent = 0; sent < got;) {
        const ssize_t wrote = ::write(to, buffer + sent, static_cast<size_t>(got - sent));
        if (wrote <= 0)
            return false;
        sent += wrote;
    }
    return true;
}

} // namespace

SourceRelay::SourceRelay(const std::string& source, int port) : m_source(source), m_target(port) {
    m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Port 0 lets the system choose; getsockname then writes the chosen port back into `at`.
    sockaddr_in at = loopback("127.0.0.1", 0);
    socklen_t length = sizeof at;
    if (m_listener < 0 || ::bind(m_listener, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 ||
        ::listen(m_listener, 512) != 0 ||
        ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&at), &length) != 0)
        throw std::runtime_error("the relay cannot listen");
    m_port = ntohs(at.sin_port);
    m_acceptor = std::thread([this] { accept(); });
}

SourceRelay::~SourceRelay() {
    // The order matters: once the acceptor is joined, no thread is added, so m_threads can be
    // walked without the lock.
    m_stopping = true;
    ::shutdown(m_listener, SHUT_RDWR);
    m_acceptor.join();
    {
        // Released before the joins, because a relay just starting needs the lock to record its
        // server socket.
        std::lock_guard lock(m_mutex);
        for (const int fd : m_sockets)
            ::shutdown(fd, SHUT_RDWR);
    }
    for (auto& thread : m_threads)
        thread.join();
    // Closing earlier would free the numbers for reuse, and the shutdowns could then hit an
    // unrelated descriptor.
    for (const int fd : m_sockets)
        ::close(fd);
    ::close(m_listener);
}

void SourceRelay::accept() {
    while (!m_stopping) {
        const int client = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        // The destructor's shutdown of the listener makes accept4 fail, which ends this thread.
        if (client < 0)
            return;
        std::lock_guard lock(m_mutex);
        m_sockets.push_back(client);
        m_threads.emplace_back([this, client] { relay(client); });
    }
}

void SourceRelay::relay(int client) {
    const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    {
        std::lock_guard lock(m_mutex);
        m_sockets.push_back(server);
    }
    sockaddr_in from = loopback(m_source, 0);
    sockaddr_in to = loopback("127.0.0.1", m_target);
    // Binding before connecting is what sets the address the server sees; port 0 leaves the source
    // port to the system.
    if (::bind(server, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
        ::connect(server, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        ::shutdown(client, SHUT_RDWR);
        return;
    }
    pollfd sides[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
    // The 200 ms limit brings an idle connection back to look at m_stopping.
    while (!m_stopping && ::poll(sides, 2, 200) >= 0) {
        if ((sides[0].revents & (POLLIN | POLLHUP | POLLERR)) && !pass(client, server))
            break;
        if ((sides[1].revents & (POLLIN | POLLHUP | POLLERR)) && !pass(server, client))
            break;
    }
    ::shutdown(client, SHUT_RDWR);
    ::shutdown(server, SHUT_RDWR);
}

} // namespace qv::server::bench
