#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace qv::server::test {

/// @brief The PostgreSQL cluster the server tests share, in a folder of /tmp named after the
/// build folder and reached only through a Unix socket there (no TCP port). The first test
/// that needs it starts it (one at a time, under a file lock); CTest's cleanup step stops it. Run
/// as root, it belongs to the "postgres" user (through runuser). The tests connect as
/// "qv_servidor", an ordinary role that may create roles, as a server's own role would be.
class PgTestCluster {
  public:
    /// @brief Starts the cluster unless it runs. @throws std::runtime_error with the reason.
    static void Start();
    /// @brief Stops it, when it runs.
    static void Stop();

    /// @brief A new, empty database owned by qv_servidor, its client texts confined by a
    /// superuser (ConfineReaders); its URI.
    static std::string CreateDatabase();
    /// @brief The URI of database `uri` for the cluster's superuser.
    static std::string AdminUri(const std::string& uri);
    /// @brief Drops a database made by CreateDatabase.
    static void DropDatabase(const std::string& uri);
};

/// @brief The path of a PostgreSQL server program of the newest version installed.
/// @throws std::runtime_error when none is installed.
std::string PgProgram(const std::string& name);

/// @brief Runs a program (as postgres when we are root) and waits; what it prints is appended
/// to `log`. Its exit status, -1 when it did not exit normally.
int RunAsPostgres(std::vector<std::string> arguments, const std::string& log);

/// @brief A cluster of one test's own, in a new folder of /tmp reached through its Unix
/// socket only, for tests that stop, restart or fill it (the shared one serves tests running
/// alongside). Stopped and removed with the object. Its roles are those of PgTestCluster.
class PgOwnCluster {
  public:
    /// @brief Creates and starts it. @throws std::runtime_error with the reason.
    explicit PgOwnCluster(int maxConnections = 40);
    ~PgOwnCluster();
    PgOwnCluster(const PgOwnCluster&) = delete;
    PgOwnCluster& operator=(const PgOwnCluster&) = delete;

    /// @brief pg_ctl stop with `mode` ("fast", "immediate", ...), waiting for the end.
    void stop(const std::string& mode = "fast");
    /// @brief Starts it (again), waiting until it takes connections.
    void start();

    /// @brief A new database owned by qv_servidor, confined as CreateDatabase's; its URI.
    std::string createDatabase(const std::string& name = "prueba");
    /// @brief The superuser's URI of `database`.
    std::string adminUri(const std::string& database = "postgres") const;

  private:
    std::filesystem::path m_folder;
    int m_maxConnections;
};

/// @brief True when the server tests of this run are meant for PostgreSQL
/// (QV_TEST_DATABASE=postgresql in the environment).
bool TestsOnPostgres();

} // namespace qv::server::test
