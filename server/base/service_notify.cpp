/*
 * Reports to the service manager over a Unix datagram socket and works out how often it expects a
 * watchdog ping. Both functions read the environment on each call and keep no state between calls.
 */
#include "base/service_notify.h"

#include "core/uniquefd.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace qv::server {
namespace {

std::optional<unsigned long long> environmentNumber(const char* name) {
    const char* text = std::getenv(name);
    if (!text || !*text)
        return std::nullopt;
    char* end = nullptr;
    const unsigned long long value = std::strtoull(text, &end, 10);
    // Text with anything after the digits is refused as a whole.
    if (*end != '\0')
        return std::nullopt;
    return value;
}

} // namespace

bool NotifyServiceManager(std::string_view state) {
    const char* socketName = std::getenv("NOTIFY_SOCKET");
    if (!socketName || (socketName[0] != '/' && socketName[0] != '@'))
        return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const size_t length = std::strlen(socketName);
    // An equal length is refused too, which leaves at least one zero byte after a path.
    if (length >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, socketName, length);
    if (socketName[0] == '@')
        address.sun_path[0] = '\0'; // the abstract namespace
    // The address ends right after the name, because in the abstract namespace trailing zero bytes
    // would count as part of it.
    const auto addressLength = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + length);
    const UniqueFd fd(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (fd.get() < 0)
        return false;
    const ssize_t sent = ::sendto(fd.get(), state.data(), state.size(), MSG_NOSIGNAL,
                                  reinterpret_cast<const sockaddr*>(&address), addressLength);
    return sent == static_cast<ssize_t>(state.size());
}

std::optional<std::chrono::milliseconds> WatchdogPingInterval() {
    const auto microseconds = environmentNumber("WATCHDOG_USEC");
    if (!microseconds || *microseconds == 0)
        return std::nullopt;
    if (const auto pid = environmentNumber("WATCHDOG_PID");
        pid && *pid != static_cast<unsigned long long>(::getpid()))
        return std::nullopt;
    // Converts to milliseconds and halves in one step: 30000000 gives 15000. Below 2000 the
    // division gives 0, which is raised to 1 so that the interval is never zero.
    return std::chrono::milliseconds(std::max<unsigned long long>(*microseconds / 2000, 1));
}

} // namespace qv::server
