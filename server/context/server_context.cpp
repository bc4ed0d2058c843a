#include "context/server_context.h"

#include "base/server_error.h"
#include "db/schema.h"
#include "db/sqlite_dialect.h"

namespace qv::server {

ServerContext::ServerContext(ServerOptions options)
    : m_options(std::move(options)),
      m_pool([path = m_options.databasePath] { return OpenSqlite(path); },
             m_options.databaseConnections),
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

ConnectionPool::Lease CallContext::database() const {
    auto lease = server.pool().acquire();
    if (cancelled)
        lease->setInterrupt(cancelled);
    return lease;
}

} // namespace qv::server
