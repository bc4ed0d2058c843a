/*
 * Builds the state that the calls of one server share and looks after its generated files.
 * Construction checks the database file, sets up a writing pool and a read-only pool, creates the
 * schema and then runs a first clean-up. Later sweeps repeat that clean-up, comparing recorded
 * local times with a cutoff. CallContext hands each call its connections, with the call's
 * cancellation attached, while markStopping starts the grace period that both pools watch.
 */
#include "context/server_context.h"

#include "base/server_error.h"
#include "context/run_outputs.h"
#include "core/timestamptext.h"
#include "db/database.h"
#include "db/schema.h"
#include "run/generatedname.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <sys/stat.h>
#include <thread>

namespace qv::server {
namespace {

// Kept for log-ins and session look-ups while ordinary work holds the rest.
constexpr size_t kReservedConnections = 2;

// The database holds the payroll and the password and token hashes: a server does not
// serve one that other local users can read or change.
void requirePrivateDatabase(const std::string& path) {
    struct stat info {};
    // A file that cannot be examined, such as one not created yet, passes here, as does a database
    // URI, which has no file mode to check.
    if (path.empty() || IsDatabaseUri(path) || ::stat(path.c_str(), &info) != 0)
        return; // a new database is made private when it is created
    // The mask keeps the group and other bits: mode 0600 gives 0 and passes, while 0640 leaves 040
    // and is refused.
    if ((info.st_mode & 077) == 0)
        return;
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
    throw ServerError(ErrorCode::FailedPrecondition,
                      "otros usuarios pueden leer o escribir la base de datos " + path + " (modo " +
                          mode + "); hágala privada con: chmod 600 " + path);
}

size_t PoolSize(size_t asked) {
    if (asked > 0)
        return asked;
    // With 2 cores this gives 8 and with 16 it gives 32. The inner max covers hardware_concurrency
    // returning 0 when the count is unknown.
    return std::max<size_t>(8, size_t{2} * std::max(1u, std::thread::hardware_concurrency()));
}

// The readers one user may hold: all but a quarter, which stays for the others.
size_t ReaderShare(size_t readers) {
    // Integer division rounds the part set aside down: 8 readers give a share of 6, but 3 readers
    // give all 3.
    return std::max<size_t>(1, readers - readers / 4);
}

} // namespace

// The comma expression checks the database file before the options are moved and before a pool can
// open it. Members are initialised in the order the class declares them, so m_options must stay
// first, since the others read it, and m_log must stay ahead of m_logins, which receives it.
ServerContext::ServerContext(ServerOptions options)
    : m_options((requirePrivateDatabase(options.databasePath), std::move(options))),
      m_pool(
          [path = m_options.databasePath, limit = m_options.statementTimeLimit,
           checks = m_options.checkClientTexts] {
              return OpenDatabase(path, {.statementTimeLimit = limit, .checkClientTexts = checks});
          },
          {.maxConnections = PoolSize(m_options.databaseConnections),
           .reserve = kReservedConnections,
           .waitLimit = m_options.connectionWait}),
      m_readers(
          [path = m_options.databasePath, limit = m_options.statementTimeLimit,
           checks = m_options.checkClientTexts] {
              return OpenDatabase(
                  path,
                  {.statementTimeLimit = limit, .readOnly = true, .checkClientTexts = checks});
          },
          {.maxConnections = PoolSize(m_options.databaseConnections),
           .waitLimit = m_options.connectionWait,
           .ownerShare = ReaderShare(PoolSize(m_options.databaseConnections))}),
      m_sessions(
          {m_options.sessionLifetime, m_options.sessionIdleTimeout, m_options.sessionRecheck},
          m_options.clock),
      m_output(m_options.outputFolder), m_log(m_options.logSink, m_options.logLevel),
      m_logins(m_options.loginLimits, m_options.clock, m_log) {
    // Both pools get the stop test before the first connection is taken.
    m_pool.setStop([this] { return pastStopGrace(); });
    m_readers.setStop([this] { return pastStopGrace(); });
    auto db = m_pool.acquire();
    // The schema has to exist before the clean-up below queries the table of outputs.
    CreateSchema(*db);
    for (const std::string& name : m_output.removeLeftovers())
        m_log.write("borrado " + name + ", un archivo temporal de una corrida interrumpida");
    removeExpiredOutputs(*db);
}

std::string ServerContext::retentionCutoff() const {
    const auto now = m_options.clock ? m_options.clock() : std::chrono::system_clock::now();
    const std::time_t cutoff =
        std::chrono::system_clock::to_time_t(now - m_options.outputRetention);
    // Local time, because RecordOutput stamps files with local time. With the default seven days,
    // the 20th at 09:00:00 gives the 13th at 09:00:00 if the clocks did not change between. A leap
    // second of 60 is cut to 59.
    std::tm local{};
    localtime_r(&cutoff, &local);
    return FormatTimestamp({local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                            local.tm_min, std::min(local.tm_sec, 59), 0});
}

bool ServerContext::outputExpired(const OutputOwner& owner) const {
    // Text comparison follows time because the fields have fixed width and run from year to
    // second. A file written exactly at the cutoff is still served, as OutputsBefore leaves it
    // too.
    return owner.created < retentionCutoff();
}

void ServerContext::sweepExpiredOutputs() {
    auto db = m_pool.acquire();
    removeExpiredOutputs(*db);
}

bool ServerContext::storesOutputs() const {
    return IsDatabaseUri(m_options.databasePath);
}

void ServerContext::removeExpiredOutputs(Connection& db) {
    for (const std::string& path : OutputsBefore(db, retentionCutoff())) {
        std::error_code ec;
        // A file already gone is no error to remove, so its record is still forgotten below.
        // Removing the file before its record means that an interrupted sweep finds the path again
        // next time.
        std::filesystem::remove(path, ec);
        if (ec) {
            m_log.warning("no se puede borrar la salida vencida " + path + ": " + ec.message());
            continue;
        }
        ForgetOutput(db, path);
        m_log.write("borrada " + path +
                    ", una salida que nadie recogió en su plazo de conservación");
    }
    // The remaining steps matter only where the database also holds the outputs' bytes.
    if (!storesOutputs())
        return;
    removeOrphanedCopies(db);
    // What runs that died while they stored their files left; no run stores for a day.
    const auto cutoff = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now() -
                                                             std::chrono::hours(24));
    std::tm local{};
    localtime_r(&cutoff, &local);
    const int64_t unclaimed = RemoveUnclaimedChunks(
        db, FormatTimestamp({local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                             local.tm_min, std::min(local.tm_sec, 59), 0}));
    if (unclaimed > 0)
        m_log.write("borrados los bytes guardados de " + std::to_string(unclaimed) +
                    " salidas de corridas que terminaron sin registrarlas");
}

// On a shared database this server's folder is its scratch: the copy of an output that another
// server removed (fetched and deleted, or swept) stays behind here until it is an hour old.
void ServerContext::removeOrphanedCopies(Connection& db) {
    namespace fs = std::filesystem;
    // Taken from the file clock because last_write_time answers in that clock's time.
    const auto cutoff = fs::file_time_type::clock::now() - std::chrono::hours(1);
    std::error_code ec;
    // With the error code passed, a folder that cannot be opened yields an empty loop instead of
    // an exception.
    for (const auto& entry : fs::directory_iterator(m_output.root(), ec)) {
        const std::string name = entry.path().filename().string();
        std::error_code entryError;
        // Only regular files with a generated name, untouched for an hour, go on. A failed time
        // look-up returns the earliest time, which would pass as old, so entryError is tested
        // last.
        if (!run::ParseGeneratedName(name) || !entry.is_regular_file(entryError) ||
            entry.last_write_time(entryError) > cutoff || entryError)
            continue;
        // A path the database still records is a live output and stays.
        if (FindOutput(db, entry.path().string()))
            continue;
        if (fs::remove(entry.path(), entryError))
            m_log.write("borrado " + entry.path().string() +
                        ", copia de una salida que la base de datos ya no guarda");
    }
}

void ServerContext::markStopping() {
    // Later calls change nothing, so a repeated stop request cannot extend the grace period.
    std::call_once(m_stopOnce, [this] {
        const auto end = std::chrono::steady_clock::now() + m_options.stopGrace;
        // The end is stored before the flag is raised, so a thread that sees m_stopping in
        // pastStopGrace also sees the real end and not the initial 0.
        m_graceEnd = end.time_since_epoch().count();
        m_stopping = true;
    });
}

bool ServerContext::pastStopGrace() const {
    return m_stopping &&
           std::chrono::steady_clock::now().time_since_epoch().count() >= m_graceEnd.load();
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

ConnectionPool::Lease CallContext::reader() const {
    // The share is counted by user code, so several sessions of one user draw on the same
    // allowance.
    auto lease = server.readers().acquire(ConnectionPool::Priority::Ordinary,
                                          session ? session->userCode : std::string());
    if (cancelled)
        lease->setInterrupt(cancelled);
    return lease;
}

std::unique_ptr<Connection> CallContext::dedicatedDatabase() const {
    // The connection belongs to the caller and takes no pooled place, so a call already holding a
    // lease does not wait for a second one.
    auto connection = server.pool().openDedicated();
    if (cancelled)
        connection->setInterrupt(cancelled);
    return connection;
}

std::unique_ptr<Connection> CallContext::dedicatedReader() const {
    auto connection = server.readers().openDedicated();
    if (cancelled)
        connection->setInterrupt(cancelled);
    return connection;
}

} // namespace qv::server
