#pragma once

#include <chrono>
#include <optional>
#include <string_view>

namespace qv::server {

/// @brief Tells the service manager about the service's state with the notify protocol:
/// one datagram of "NAME=value" lines to the Unix socket named by NOTIFY_SOCKET (a path, or
/// "@name" in the abstract namespace). Outside a service manager it does nothing.
/// Returns true when the datagram was sent. Thread-safe.
bool NotifyServiceManager(std::string_view state);

/// @brief How often the service manager wants WATCHDOG=1 from this process (half of
/// WATCHDOG_USEC, when WATCHDOG_PID is unset or names this process); nullopt without one.
std::optional<std::chrono::milliseconds> WatchdogPingInterval();

} // namespace qv::server
