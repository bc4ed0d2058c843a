/*
 * Builds a primary and a streaming standby with PostgreSQL's own programs and keeps track of which
 * one takes writes. The constructor initialises and starts the primary, copies it over a
 * connection and then starts the copy. Later steps pick their cluster through m_writer, which
 * Failover moves from 0 to 1, while m_running tells the destructor what is left to stop. The ports
 * stay fixed for the life of the pair, so a URI handed out earlier still leads to the writer after
 * a failover.
 */
#include "support/pg_replica_pair.h"

#include "db/postgres_dialect.h"
#include "db/reader_privileges.h"
#include "support/pg_test_cluster.h"

#include <arpa/inet.h>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <pwd.h>
#include <stdexcept>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace qv::server::test {
namespace {

constexpr const char* kAdmin = "qvorpane";
const char* const kNames[] = {"primario", "espejo"};

// Binds port 0 so that the kernel picks a free port, then reads the choice back. The socket is
// closed before returning so that PostgreSQL can bind the port itself.
int freePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), size) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    if (port == 0)
        throw std::runtime_error("no free port for PostgreSQL");
    return port;
}

// A /24 (or the address itself, for loopback) for the trust lines of pg_hba.conf.
std::string networkOf(const std::string& address) {
    if (address.rfind("127.", 0) == 0)
        return address + "/32";
    return address.substr(0, address.rfind('.')) + ".0/24";
}

} // namespace

PgReplicaPair::PgReplicaPair(std::vector<std::string> listen) : m_listen(std::move(listen)) {
    m_folder = "/tmp/qv-pgpair-" + std::to_string(::getpid());
    fs::remove_all(m_folder);
    fs::create_directories(m_folder);
    if (::geteuid() == 0) {
        const passwd* postgres = ::getpwnam("postgres");
        if (!postgres)
            throw std::runtime_error("running as root without a postgres user");
        if (::chown(m_folder.c_str(), postgres->pw_uid, postgres->pw_gid) != 0)
            throw std::runtime_error("cannot hand " + m_folder + " to postgres");
    }
    const std::string log = m_folder + "/commands.log";
    m_ports[0] = freePort();
    m_ports[1] = freePort();
    const std::string primary = m_folder + "/" + kNames[0];
    if (RunAsPostgres({PgProgram("initdb"), "-D", primary, "-U", kAdmin, "--auth=trust", "-E",
                       "UTF8", "--no-locale", "--no-sync"},
                      log) != 0)
        throw std::runtime_error("initdb failed; see " + log);
    {
        // Appended before the first start, so the server reads these lines as it comes up, and the
        // base backup carries them to the standby.
        std::ofstream hba(primary + "/pg_hba.conf", std::ios::app);
        for (const std::string& address : m_listen) {
            hba << "host all all " << networkOf(address) << " trust\n";
            // `all` in the database column does not cover replication connections, so the backup
            // and the standby's streaming need this line of their own.
            hba << "host replication all " << networkOf(address) << " trust\n";
        }
    }
    start(0);
    // The primary must be running, as the copy is made over a connection. -R writes the standby
    // settings into the copy, which is why start(1) brings it up as a standby.
    if (RunAsPostgres({PgProgram("pg_basebackup"), "-h", m_listen.front(), "-p",
                       std::to_string(m_ports[0]), "-U", kAdmin, "-D", m_folder + "/" + kNames[1],
                       "-R", "-X", "stream", "--no-sync"},
                      log) != 0)
        throw std::runtime_error("pg_basebackup failed; see " + log);
    start(1);
}

PgReplicaPair::~PgReplicaPair() {
    for (int which : {0, 1}) {
        if (m_running[which])
            RunAsPostgres({PgProgram("pg_ctl"), "-D", m_folder + "/" + kNames[which], "-m",
                           "immediate", "-w", "stop"},
                          m_folder + "/commands.log");
    }
    // The error code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    fs::remove_all(m_folder, ec);
}

std::string PgReplicaPair::options(int which) const {
    std::string addresses;
    for (const std::string& address : m_listen)
        addresses += (addresses.empty() ? "" : ",") + address;
    return "-c listen_addresses='" + addresses + "' -k " + m_folder + " -p " +
           std::to_string(m_ports[which]) + " -c fsync=off -c max_connections=200";
}

void PgReplicaPair::start(int which) {
    const std::string data = m_folder + "/" + kNames[which];
    if (RunAsPostgres({PgProgram("pg_ctl"), "-D", data, "-o", options(which), "-l", data + ".log",
                       "-w", "start"},
                      m_folder + "/commands.log") != 0)
        throw std::runtime_error("pg_ctl start failed; see " + data + ".log");
    // Set after a successful start, so the destructor does not try to stop a cluster that never
    // came up.
    m_running[which] = true;
}

std::string PgReplicaPair::Uri(const std::string& database, const std::string& user,
                               const std::string& host) const {
    return "postgresql://" + host + ":" + std::to_string(m_ports[0]) + "," + host + ":" +
           std::to_string(m_ports[1]) + "/" + database + "?user=" + user +
           "&target_session_attrs=read-write";
}

// The role is created without an existence check, so this is meant for one call per pair.
std::string PgReplicaPair::CreateServerDatabase(const std::string& database) {
    auto admin = OpenPostgres(Uri("postgres", kAdmin));
    admin->executeScript("CREATE ROLE qv_servidor LOGIN CREATEROLE");
    admin->executeScript("CREATE DATABASE " + database + " OWNER qv_servidor");
    // A schema belongs to one database, so changing the owner of `public` needs a second
    // connection, to the new database itself.
    auto owned = OpenPostgres(Uri(database, kAdmin));
    owned->executeScript("ALTER SCHEMA public OWNER TO qv_servidor");
    ConfineReaders(*owned, "qv_servidor");
    return Uri(database, "qv_servidor");
}

// The old primary is stopped before the standby is promoted, so the two never take writes side by
// side. It is not started again, so a pair can fail over once.
void PgReplicaPair::Failover() {
    const int old = m_writer;
    const int next = 1 - m_writer;
    const std::string log = m_folder + "/commands.log";
    RunAsPostgres(
        {PgProgram("pg_ctl"), "-D", m_folder + "/" + kNames[old], "-m", "fast", "-w", "stop"}, log);
    m_running[old] = false;
    if (RunAsPostgres({PgProgram("pg_ctl"), "-D", m_folder + "/" + kNames[next], "-w", "promote"},
                      log) != 0)
        throw std::runtime_error("pg_ctl promote failed; see " + log);
    m_writer = next;
}

void PgReplicaPair::RestartPrimary() {
    const std::string data = m_folder + "/" + kNames[m_writer];
    // Passing the same options as start() brings the cluster back on its old port, where existing
    // URIs expect it.
    if (RunAsPostgres({PgProgram("pg_ctl"), "-D", data, "-m", "fast", "-w", "-o", options(m_writer),
                       "-l", data + ".log", "restart"},
                      m_folder + "/commands.log") != 0)
        throw std::runtime_error("pg_ctl restart failed; see " + data + ".log");
}

} // namespace qv::server::test
