#pragma once

#include <string>
#include <vector>

namespace qv::server::test {

/// @brief Two throw-away PostgreSQL clusters of a test's own on TCP: a primary, and a standby
/// that streams from it (made by pg_basebackup -R), each on a free port of every address in
/// `listen` (loopback by default). Both trust the connections of those addresses' networks;
/// the superuser is "qvorpane". Run as root, they belong to the postgres user. Both stop and
/// their folder goes when destroyed.
class PgReplicaPair {
  public:
    /// @throws std::runtime_error with the reason when they cannot be made or started.
    explicit PgReplicaPair(std::vector<std::string> listen = {"127.0.0.1"});
    ~PgReplicaPair();
    PgReplicaPair(const PgReplicaPair&) = delete;
    PgReplicaPair& operator=(const PgReplicaPair&) = delete;

    /// @brief A URI of database `database` as `user` that names both clusters at `host` (the
    /// primary first) and asks for the one that takes writes.
    std::string Uri(const std::string& database, const std::string& user,
                    const std::string& host = "127.0.0.1") const;

    /// @brief Makes role qv_servidor and its database `database` (its client texts confined
    /// as a superuser does once); the server's URI of it (see Uri).
    std::string CreateServerDatabase(const std::string& database);

    /// @brief Stops the primary (fast: sessions are ended, what was written reaches the
    /// standby) and makes the standby take writes; it waits until it does.
    void Failover();
    /// @brief Restarts the cluster that takes writes now (fast).
    void RestartPrimary();

    int PrimaryPort() const { return m_ports[0]; }
    int StandbyPort() const { return m_ports[1]; }

  private:
    void start(int which);
    std::string options(int which) const;

    std::string m_folder;
    std::vector<std::string> m_listen;
    int m_ports[2] = {0, 0};
    int m_writer = 0; ///< which of the two takes writes
    bool m_running[2] = {false, false};
};

} // namespace qv::server::test
