#pragma once

#include "auth/identity.h"
#include "auth/login_guard.h"
#include "auth/passwords.h"
#include "auth/sessions.h"
#include "base/server_log.h"
#include "context/file_serving.h"
#include "context/generator.h"
#include "context/run_outputs.h"
#include "db/connection_pool.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace qv::server {

/// @brief Everything a server instance is started with.
struct ServerOptions {
    std::string databasePath;
    std::string outputFolder;
    IdentityConfig identity;
    std::chrono::seconds sessionLifetime{std::chrono::hours(12)};
    /// A session unused this long ends before its lifetime.
    std::chrono::seconds sessionIdleTimeout{std::chrono::hours(2)};
    /// How old a cached session may get before the database is asked whether it still holds.
    std::chrono::seconds sessionRecheck{std::chrono::seconds(2)};
    /// Delays and lock-outs after wrong passwords, and the password checks run at once.
    LoginLimits loginLimits;
    /// The cost of the stand-in hash checked for unknown users; match the users' cost.
    PasswordCost passwordCost = PasswordCost::Interactive;
    /// Pooled connections for short calls, and as many again, read-only, for the long readers
    /// (generations and providers): 0 takes twice the processor cores, at least 8. One user
    /// holds at most three quarters of the readers, so that another user's listing finds one
    /// free while many runs of one user (clerks sharing a user code) still go on side by side.
    size_t databaseConnections = 0;
    /// How long a call waits for a pooled connection before it is refused as busy.
    std::chrono::milliseconds connectionWait{std::chrono::seconds(5)};
    /// How often the standard health service checks that the database answers: a server
    /// back in service is seen within about this long.
    std::chrono::milliseconds healthInterval{std::chrono::milliseconds(500)};
    /// How long the health check waits for the database before it calls it gone.
    std::chrono::milliseconds healthTimeLimit{std::chrono::seconds(2)};
    /// Generated files nobody fetched (and so nobody removed) go after this long.
    std::chrono::seconds outputRetention{std::chrono::hours(24 * 7)};
    /// How often the outputs past their retention are removed (also at start and after
    /// each generation).
    std::chrono::milliseconds outputSweepInterval{std::chrono::minutes(10)};
    /// The longest one statement runs, whatever the client's deadline; 0: no limit.
    std::chrono::milliseconds statementTimeLimit{std::chrono::minutes(15)};
    /// Calls and streams one session may have running at once; more are refused at once.
    /// 0: no limit.
    size_t callsPerSession = 4;
    /// Calls and streams one user may have running at once over all its sessions (a user may
    /// log in as often as it likes); more are refused at once. 0: no limit.
    size_t callsPerUser = 48;
    /// A stream whose client reads nothing for this long is cancelled; 0: never.
    std::chrono::milliseconds stalledStreamLimit{std::chrono::seconds(60)};
    /// Lines of one accounting document; a longer one is rejected, not held; 0: no limit.
    size_t documentLineLimit = 100000;
    /// How long running calls (a generation among them) may go on once the server is told
    /// to stop; then they are cancelled.
    std::chrono::seconds stopGrace{std::chrono::seconds(5)};
    /// On PostgreSQL, client texts are scanned before the database's privileges confine
    /// them; off only in tests that show the privileges holding alone.
    bool checkClientTexts = true;
    /// The server also answers grpc.reflection (the names and messages of its services).
    bool reflection = false;
    LogLevel logLevel = LogLevel::Info; ///< the least level the log keeps
    ServerLog::Sink logSink;            ///< empty: standard error
    SessionStore::Clock clock;          ///< empty: the system clock (sessions, log-in delays)
    Generator generator;                ///< empty: no generation on this server
};

/// @brief The state one server instance shares between its calls. Thread-safe.
class ServerContext {
  public:
    /// @brief Opens the database (creating the schema that is missing) and the output
    /// folder. @throws ServerError (Internal).
    explicit ServerContext(ServerOptions options);

    const ServerOptions& options() const { return m_options; }
    ConnectionPool& pool() { return m_pool; }
    /// @brief Read-only connections for work that reads for long (a generation's records, a
    /// provider's rows), so that it never takes those short calls and log-ins need; in WAL
    /// mode they read in parallel with each other and with the writers.
    ConnectionPool& readers() { return m_readers; }
    SessionStore& sessions() { return m_sessions; }
    const OutputFolder& output() const { return m_output; }
    /// @brief True where several servers may share the database (PostgreSQL): generated
    /// files are kept in it as well, and served from it by any of them; the output folder is
    /// then each server's own scratch.
    bool storesOutputs() const;

    /// @brief Removes the generated files older than the retention, and their records and
    /// stored bytes; logs each. Failures to remove one are logged and leave its record. Where
    /// outputs are stored, also the chunks of runs that died a day ago before recording them,
    /// and this server's copies, an hour old, of outputs the database no longer holds.
    void removeExpiredOutputs(Connection& db);
    /// @brief The same on a pooled connection (the periodic sweep).
    void sweepExpiredOutputs();
    /// @brief True for an output written before its retention ended: it is served no more,
    /// whether or not a sweep has removed it yet.
    bool outputExpired(const OutputOwner& owner) const;
    ServerLog& log() { return m_log; }
    LoginGuard& logins() { return m_logins; }

    /// @brief Set once the server is told to stop: calls cancelled from then on were cut
    /// short by the stop, not by their clients. Its calls then have the stop grace to end;
    /// past it, the work on the database that no call's cancellation reaches (log-ins,
    /// session look-ups, waits for a connection or a lock) stops as well.
    void markStopping();
    bool stopping() const { return m_stopping; }
    bool pastStopGrace() const;

  private:
    void removeOrphanedCopies(Connection& db);

    // Outputs written before this local time ("YYYY-MM-DD HH:MM:SS") are past their retention.
    std::string retentionCutoff() const;

    ServerOptions m_options;
    ConnectionPool m_pool;
    ConnectionPool m_readers;
    SessionStore m_sessions;
    OutputFolder m_output;
    ServerLog m_log;
    LoginGuard m_logins;
    std::once_flag m_stopOnce;
    std::atomic<int64_t> m_graceEnd{0}; ///< steady clock ticks, once stopping
    std::atomic<bool> m_stopping{false};
};

/// @brief One call being served: the server, the caller's session (null before a log-in),
/// the caller's address and whether the caller has gone or its deadline passed.
struct CallContext {
    ServerContext& server;
    std::shared_ptr<const Session> session;
    std::string peer;
    std::function<bool()> cancelled;

    /// @brief The session. @throws ServerError (Unauthenticated) when there is none.
    const Session& requireSession() const;

    /// @brief A database connection that stops long statements when the call is cancelled.
    /// @throws ServerError (ResourceExhausted) when the server is too busy.
    ConnectionPool::Lease
    database(ConnectionPool::Priority priority = ConnectionPool::Priority::Ordinary) const;

    /// @brief A read-only connection from the readers' pool, with the same cancellation; the
    /// caller's user holds at most three quarters of that pool, whatever its sessions.
    /// @throws ServerError (ResourceExhausted) when the server is too busy.
    ConnectionPool::Lease reader() const;

    /// @brief A connection of the call's own outside the pool, for work that runs beside
    /// a pooled one (a run's journal beside its records), with the same cancellation.
    std::unique_ptr<Connection> dedicatedDatabase() const;
    /// @brief The same, read-only as the readers' are, for a client's text read beside a
    /// pooled reader (a run's record count beside its records).
    std::unique_ptr<Connection> dedicatedReader() const;
};

} // namespace qv::server
