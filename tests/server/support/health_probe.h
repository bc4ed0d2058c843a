#pragma once

#include <chrono>
#include <string>

namespace qv::server::test {

/// @brief The whole server's standard health status (grpc.health.v1) at `address`, asked as
/// a load balancer or a probe asks it, with a plain client: 1 SERVING, 2 NOT_SERVING, -1 when
/// the call failed. Over TLS when `tlsRoots` (PEM) is given.
int HealthOf(const std::string& address, const std::string& tlsRoots = {});

/// @brief Asks until the status is `wanted` or `limit` has passed; the last status.
int WaitForHealth(const std::string& address, int wanted,
                  std::chrono::milliseconds limit = std::chrono::seconds(5),
                  const std::string& tlsRoots = {});

} // namespace qv::server::test
