/*
 * Runs PostgreSQL clusters reached through Unix sockets in their own folders. PgTestCluster is one
 * shared cluster that Start brings up on demand and that several processes may use, each creating
 * databases with names of its own; PgOwnCluster is a private one in a folder that goes with the
 * object. Both launch the server programs through RunAsPostgres, do their setup as the superuser
 * kAdmin and hand out URIs for kServerRole. A server has to be running before the role or a
 * database can be made, so starting comes first in both.
 */
#include "support/pg_test_cluster.h"

#include "db/postgres_dialect.h"
#include "db/reader_privileges.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <pwd.h>
#include <stdexcept>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace qv::server::test {
namespace {

constexpr const char* kAdmin = "qvorpane";
constexpr const char* kServerRole = "qv_servidor";
constexpr int kPort = 5432; // only names the socket file in the cluster's own folder

fs::path folder() {
    return QV_PG_CLUSTER_DIR;
}
fs::path data() {
    return folder() / "data";
}

} // namespace

std::string PgProgram(const std::string& name) {
    std::vector<fs::path> versions;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/usr/lib/postgresql", ec))
        versions.push_back(entry.path() / "bin" / name);
    // Sorting through reverse iterators puts the highest path first, so 16/bin/initdb is tried
    // before 15/bin/initdb. A missing directory leaves the list empty and ends in the exception
    // below.
    std::sort(versions.rbegin(), versions.rend());
    for (const auto& candidate : versions) {
        if (::access(candidate.c_str(), X_OK) == 0)
            return candidate.string();
    }
    throw std::runtime_error("the PostgreSQL server programs (" + name +
                             ") are not installed: run scripts/install-deps.sh");
}

int RunAsPostgres(std::vector<std::string> arguments, const std::string& log) {
    // PostgreSQL's server programs refuse to run as root, so the command becomes `runuser -u
    // postgres -- initdb ...`.
    if (::geteuid() == 0)
        arguments.insert(arguments.begin(), {"runuser", "-u", "postgres", "--"});
    const pid_t child = ::fork();
    if (child == 0) {
        // Opened before runuser changes the user, so the caller's rights decide whether the log
        // can be written. Appending keeps the output of earlier commands.
        const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (out >= 0) {
            ::dup2(out, STDOUT_FILENO);
            ::dup2(out, STDERR_FILENO);
        }
        // A server it starts keeps nothing of the caller's open (its connections among them).
        ::closefrom(STDERR_FILENO + 1);
        // These pointers refer to the strings in `arguments`, which must stay unchanged until
        // execvp; the closing null marks the end of the list.
        std::vector<char*> argv;
        for (auto& argument : arguments)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // A program that could not be executed gives 127, and one ended by a signal gives -1, so
    // callers can treat anything but 0 as failure.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

namespace {

std::string program(const std::string& name) {
    return PgProgram(name);
}

// Runs a program (as postgres when we are root) and waits; its exit status. What it prints
// goes to commands.log in `logFolder`, not into the output of the test or benchmark that
// started it.
int run(std::vector<std::string> arguments, const fs::path& logFolder = folder()) {
    return RunAsPostgres(std::move(arguments), (logFolder / "commands.log").string());
}

std::string uriOf(const std::string& database, const std::string& user,
                  const fs::path& socketFolder = folder()) {
    return "postgresql:///" + database + "?host=" + socketFolder.string() +
           "&port=" + std::to_string(kPort) + "&user=" + user;
}

// Hands `path` to the postgres user when we are root, so that its programs may use it.
void handToPostgres(const fs::path& path) {
    if (::geteuid() != 0)
        return;
    const passwd* user = ::getpwnam("postgres");
    if (!user)
        throw std::runtime_error("running as root without a postgres user");
    if (::chown(path.c_str(), user->pw_uid, user->pw_gid) != 0)
        throw std::runtime_error("cannot hand " + path.string() + " to postgres");
}

// The server role the tests connect as, and a database of its own, confined as a server's
// administrator does once for it; the database's URI for that role.
void createServerRole(const std::string& adminUri) {
    auto admin = OpenPostgres(adminUri);
    // CREATE ROLE has no IF NOT EXISTS, so the check sits in a DO block. Start comes here each
    // time it launches the shared cluster, whose data may already hold the role.
    admin->executeScript(std::string("DO $$ BEGIN IF NOT EXISTS (SELECT 1 FROM pg_roles WHERE "
                                     "rolname = '") +
                         kServerRole + "') THEN CREATE ROLE " + kServerRole +
                         " LOGIN CREATEROLE; END IF; END $$");
}

// Opening a connection and dropping it at once is the test; an exception is read as no server
// answering.
bool answers() {
    try {
        OpenPostgres(uriOf("postgres", kAdmin));
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// Holds an exclusive lock between processes for the life of the object. flock waits until the
// other holder lets go, and closing the descriptor releases the lock, as does the end of the
// process.
class FileLock {
  public:
    explicit FileLock(const fs::path& file)
        : m_fd(::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
        if (m_fd >= 0)
            ::flock(m_fd, LOCK_EX);
    }
    ~FileLock() {
        if (m_fd >= 0)
            ::close(m_fd);
    }

  private:
    int m_fd;
};

} // namespace

bool TestsOnPostgres() {
    const char* chosen = std::getenv("QV_TEST_DATABASE");
    return chosen && std::string(chosen) == "postgresql";
}

void PgTestCluster::Start() {
    fs::create_directories(folder());
    // Held until the role exists, so a process that waited here finds a finished cluster and
    // returns at the next check.
    FileLock lock(folder().string() + ".lock");
    if (answers())
        return;
    // A folder of /tmp that someone else made first is not ours to run a cluster in.
    struct stat info {};
    // The postgres user counts as an owner too, because an earlier run as root hands the folder
    // over to it. lstat does not follow links, so a symbolic link in the folder's place is
    // refused.
    const passwd* postgres = ::getpwnam("postgres");
    if (::lstat(folder().c_str(), &info) != 0 || !S_ISDIR(info.st_mode) ||
        (info.st_uid != ::geteuid() && (!postgres || info.st_uid != postgres->pw_uid)))
        throw std::runtime_error(folder().string() + " belongs to someone else");
    if (::geteuid() == 0) {
        const passwd* user = postgres;
        if (!user)
            throw std::runtime_error("running as root without a postgres user");
        if (::chown(folder().c_str(), user->pw_uid, user->pw_gid) != 0)
            throw std::runtime_error("cannot hand " + folder().string() + " to postgres");
    }
    ::chmod(folder().c_str(), 0700);
    // PG_VERSION marks a data folder that initdb has set up, which is then started again as it is.
    // Otherwise leftovers are cleared first, since initdb refuses a folder that is not empty.
    if (!fs::exists(data() / "PG_VERSION")) {
        fs::remove_all(data());
        if (run({program("initdb"), "-D", data().string(), "-U", kAdmin, "--auth=trust", "-E",
                 "UTF8", "--no-locale", "--no-sync"}) != 0)
            throw std::runtime_error("initdb failed in " + data().string() + "; see " +
                                     (folder() / "commands.log").string());
    }
    // Without TCP addresses the port number cannot clash with another server on the machine.
    // fsync=off trades durability for speed, which suits test data.
    const std::string options = "-c listen_addresses='' -k " + folder().string() + " -p " +
                                std::to_string(kPort) +
                                " -c fsync=off -c max_connections=300 -c shared_buffers=64MB";
    if (run({program("pg_ctl"), "-D", data().string(), "-o", options, "-l",
             (folder() / "server.log").string(), "-w", "start"}) != 0)
        throw std::runtime_error("pg_ctl start failed; see " + (folder() / "server.log").string());
    createServerRole(uriOf("postgres", kAdmin));
}

// Without postmaster.pid there is nothing to stop. The data folder stays, and the next Start
// recovers it from the write-ahead log.
void PgTestCluster::Stop() {
    if (!fs::exists(data() / "postmaster.pid"))
        return;
    run({program("pg_ctl"), "-D", data().string(), "-m", "immediate", "stop"});
}

std::string PgTestCluster::CreateDatabase() {
    static std::atomic<int> counter{0};
    Start();
    // The third database of process 4242 is prueba_4242_3. The process number keeps processes
    // sharing the cluster apart, and the atomic counter does so for threads.
    const std::string name =
        "prueba_" + std::to_string(::getpid()) + "_" + std::to_string(++counter);
    auto admin = OpenPostgres(uriOf("postgres", kAdmin));
    // One of an earlier process of the same number, which ended before it could drop it.
    admin->executeScript("DROP DATABASE IF EXISTS " + name + " WITH (FORCE)");
    admin->executeScript("CREATE DATABASE " + name + " OWNER " + kServerRole);
    // Ownership of `public` and the confinement apply inside one database, so they need a
    // connection to the new one.
    auto owned = OpenPostgres(uriOf(name, kAdmin));
    owned->executeScript(std::string("ALTER SCHEMA public OWNER TO ") + kServerRole);
    // As a server's administrator does once for its database.
    ConfineReaders(*owned, kServerRole);
    return uriOf(name, kServerRole);
}

namespace {

std::string databaseOf(const std::string& uri) {
    const size_t start = std::string("postgresql:///").size();
    return uri.substr(start, uri.find('?') - start);
}

} // namespace

// Keeps just the database name and points at the shared cluster's folder, so it is for URIs from
// CreateDatabase, not those of a PgOwnCluster.
std::string PgTestCluster::AdminUri(const std::string& uri) {
    return uriOf(databaseOf(uri), kAdmin);
}

void PgTestCluster::DropDatabase(const std::string& uri) {
    const std::string name = databaseOf(uri);
    try {
        // Connects to `postgres` because a database cannot be dropped from a session of its own;
        // FORCE ends sessions a test left open.
        auto admin = OpenPostgres(uriOf("postgres", kAdmin));
        admin->executeScript("DROP DATABASE IF EXISTS " + name + " WITH (FORCE)");
    } catch (const std::exception&) {
        // the cluster stops at the end of the run anyway
    }
}

namespace {

// Numbers the private clusters of this process, so that several can exist at once in separate
// folders.
std::atomic<int> g_ownClusters{0};

} // namespace

PgOwnCluster::PgOwnCluster(int maxConnections)
    : m_folder("/tmp/qv-pgown-" + std::to_string(::getpid()) + "-" +
               std::to_string(++g_ownClusters)),
      m_maxConnections(maxConnections) {
    fs::remove_all(m_folder);
    fs::create_directories(m_folder);
    // Must come before initdb, which runs as the postgres user under root and creates its data
    // folder in here.
    handToPostgres(m_folder);
    ::chmod(m_folder.c_str(), 0700);
    if (run({program("initdb"), "-D", (m_folder / "data").string(), "-U", kAdmin, "--auth=trust",
             "-E", "UTF8", "--no-locale", "--no-sync"},
            m_folder) != 0)
        throw std::runtime_error("initdb failed in " + m_folder.string());
    start();
    createServerRole(adminUri());
}

PgOwnCluster::~PgOwnCluster() {
    // Waits for the server to end before its folder is removed. Immediate mode skips the shutdown
    // checkpoint, which data about to be deleted does not need.
    stop("immediate");
    std::error_code ec;
    fs::remove_all(m_folder, ec);
}

void PgOwnCluster::start() {
    // One connection is kept for superusers: with a maximum of 5, the server role can hold 4 and
    // the administrator can still get in. The limit is passed on each start, so it survives a stop
    // and start.
    const std::string options =
        "-c listen_addresses='' -k " + m_folder.string() + " -p " + std::to_string(kPort) +
        " -c fsync=off -c max_connections=" + std::to_string(m_maxConnections) +
        " -c superuser_reserved_connections=1 -c shared_buffers=16MB";
    if (run({program("pg_ctl"), "-D", (m_folder / "data").string(), "-o", options, "-l",
             (m_folder / "server.log").string(), "-w", "start"},
            m_folder) != 0)
        throw std::runtime_error("pg_ctl start failed; see " + (m_folder / "server.log").string());
}

void PgOwnCluster::stop(const std::string& mode) {
    // Makes stopping a stopped cluster do nothing, so the destructor works after an earlier stop.
    if (!fs::exists(m_folder / "data" / "postmaster.pid"))
        return;
    run({program("pg_ctl"), "-D", (m_folder / "data").string(), "-m", mode, "-w", "stop"},
        m_folder);
}

// Uses the name as given and drops nothing first, so it has to be new in this cluster.
std::string PgOwnCluster::createDatabase(const std::string& name) {
    auto admin = OpenPostgres(adminUri());
    admin->executeScript("CREATE DATABASE " + name + " OWNER " + kServerRole);
    auto owned = OpenPostgres(uriOf(name, kAdmin, m_folder));
    owned->executeScript(std::string("ALTER SCHEMA public OWNER TO ") + kServerRole);
    ConfineReaders(*owned, kServerRole);
    return uriOf(name, kServerRole, m_folder);
}

std::string PgOwnCluster::adminUri(const std::string& database) const {
    return uriOf(database, kAdmin, m_folder);
}

} // namespace qv::server::test
