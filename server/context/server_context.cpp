#include "context/server_context.h"

#include "base/server_error.h"
#include "db/schema.h"
#include "db/sqlite_dialect.h"

#include <algorithm>
#include <thread>

namespace qv::server {
namespace {

// Kept for log-ins and session look-ups while ordinary work holds the rest.
constexpr size_t kReservedConnections = 2;

size_t PoolSize(size_t asked) {
    if (asked > 0)
        return asked;
    return std::max<size_t>(8, 2 * std::max(1u, std::thread::hardware_concurrency()));
}

} // namespace

ServerContext::ServerContext(ServerOptions options)
    : m_options(std::move(options)),
      m_pool(
          [path = m_options.databasePath, limit = m_options.statementTimeLimit] {
              return OpenSqlite(path, {.statementTimeLimit = limit});
          },
          PoolSize(m_options.databaseConnections), kReservedConnections, m_options.connectionWait),
      m_sessions(m_options.sessionLifetime, m_options.clock), m_output(m_options.outputFolder),
      m_log(m_options.logSink) {
    auto db = m_pool.acquire();
    CreateSchema(*db);
    for (const std::string& name : m_output.removeLeftovers())
        m_log.write("removed " + name + ", a temporary file of an interrupted run");
}

const Session& CallContext::requireSession() const {
    if (!session)
        throw ServerError(ErrorCode::Unauthenticated, kInvalidSession);
    return *session;
}

ConnectionPool::Lease CallContext::database(ConnectionPool::Priority priority) const {
    auto lease = server.pool().acquire(priority);
    if (cancelled)
        lease->setInterrupt(cancelled);
    return lease;
}

std::unique_ptr<Connection> CallContext::dedicatedDatabase() const {
    auto connection = server.pool().openDedicated();
    if (cancelled)
        connection->setInterrupt(cancelled);
    return connection;
}

} // namespace qv::server
