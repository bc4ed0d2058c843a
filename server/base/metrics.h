#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qv::server {

/// @brief The figures the server counts for its administrator, shown in Prometheus' text
/// format (MetricsText). Process-wide: every server of the process adds to the same
/// figures. Thread-safe; each call is a short lock, never a wait on anything else.
namespace metrics {

/// @brief A call answered: its operation ("Login", "Invoke Procesar", ...), its gRPC status
/// name ("OK", "UNAUTHENTICATED", ...) and how long it took.
void CountCall(std::string_view operation, std::string_view status, double seconds);

/// @brief A log-in refused (a wrong password, an unknown or locked-out user, too soon).
void CountLoginRefused();

/// @brief A user locked out after too many wrong passwords in a row.
void CountUserLocked();

/// @brief A wait for a pooled database connection that ended with one, and how long it was.
void CountPoolWait(double seconds);

/// @brief A wait for a pooled database connection that ended without one (server busy).
void CountPoolRefused();

/// @brief A generation or check ended with `result` (0, 1 or 2) after `seconds`, over
/// `records` interface records.
void CountRun(bool checkOnly, int result, int64_t records, double seconds);

/// @brief A generated file stored for its client, of `bytes` bytes.
void CountStoredOutput(uint64_t bytes);

/// @brief Every figure in Prometheus' text exposition format (version 0.0.4), each family
/// with its HELP and TYPE lines, families in a fixed order.
std::string MetricsText();

} // namespace metrics
} // namespace qv::server
