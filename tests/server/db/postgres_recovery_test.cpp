// PostgreSQL going away under the server and coming back: broken connections are replaced
// before they fail a call, conflicts of the server's transactions are run again, and the
// database's error codes travel with its errors.
#include "base/server_error.h"
#include "db/connection_pool.h"
#include "db/database.h"
#include "db/sql_state.h"
#include "db/write_transaction.h"
#include "generation/sap_generator.h"
#include "support/pg_test_cluster.h"
#include "support/server_fixture.h"

#include <gtest/gtest.h>
#include <memory>
#include <vector>

using namespace qv::server;
using namespace qv::server::test;

namespace {

constexpr double kFirstDate = 45322; // 31/01/2024, the demo's first date

const char* const kSapMcText = "SELECT * \r\nFROM NM_SAPMC\r\nWHERE COD_EMPR = :P_COD_EMPR\r\n"
                               "  AND FEC_PROC = :P_FEC_PROC\r\n";

int64_t backendOf(Connection& db) {
    return IntegerOf(QueryRow(db, "SELECT pg_backend_pid()").at(0));
}

void terminate(const std::string& uri, int64_t pid) {
    auto admin = OpenDatabase(PgTestCluster::AdminUri(uri));
    QueryRow(*admin, "SELECT pg_terminate_backend(?1)", {pid});
}

// A run as the form starts it: the records of the demo's first date, generated.
InvokeOutcome runGeneration(ServerFixture& server, const qvorpane::wire::LoginReply& caller) {
    qvorpane::wire::Value generate;
    generate.set_uint8(1);
    return server.invoke(caller.session_token(), "Procesar",
                         {Array({Text(kSapMcText), Date(kFirstDate), Text("SAP"),
                                 Int(caller.session_id()), generate}),
                          Array({}), Text("")});
}

class DatabaseRestart : public ::testing::Test {
  protected:
    void SetUp() override {
        cluster = std::make_unique<PgOwnCluster>(20);
        server = std::make_unique<ServerFixture>(Transport::InProcess, cluster->createDatabase());
        server->stop();
        server->options().generator = MakeSapGenerator();
        server->start();
    }
    void TearDown() override {
        server.reset();
        cluster.reset();
    }

    std::unique_ptr<PgOwnCluster> cluster;
    std::unique_ptr<ServerFixture> server;
};

// Every pooled connection (short calls, readers, log-ins) was ended by the stop; the first
// calls after the start take fresh ones instead of failing on them.
TEST_F(DatabaseRestart, TheFirstLogInAndRunAfterAFastRestartSucceed) {
    const auto before = server->login();
    ASSERT_TRUE(runGeneration(*server, before).status.ok());
    cluster->stop("fast");
    cluster->start();

    const auto after = server->login();
    ASSERT_FALSE(after.session_token().empty());
    const InvokeOutcome run = runGeneration(*server, after);
    ASSERT_TRUE(run.status.ok()) << run.status.error_message();
    EXPECT_NE(run.result(), 2) << run.text(2);
    const ProviderOutcome listed =
        server->open(before.session_token(), "DtsPNmSapMc", "SELECT COUNT(*) FROM NM_SAPMC");
    EXPECT_TRUE(listed.status.ok()) << listed.status.error_message();
}

// While others hold every slot the calls fail with the database's reason; the first call
// once they are free succeeds.
TEST_F(DatabaseRestart, CallsSucceedAsSoonAsTheSlotsOthersTookAreFree) {
    const auto caller = server->login();
    ASSERT_TRUE(runGeneration(*server, caller).status.ok()); // the pools hold connections
    cluster->stop("fast");
    cluster->start();
    std::vector<std::unique_ptr<Connection>> others;
    try {
        for (int i = 0; i < 40; ++i)
            others.push_back(OpenDatabase(cluster->adminUri("postgres")));
    } catch (const ServerError&) {
        // every slot is taken
    }
    ASSERT_FALSE(others.empty());
    qvorpane::wire::LoginReply refused;
    EXPECT_FALSE(server->tryLogin("ANA", kDemoPassword, 1, &refused).ok());
    others.clear();

    const auto again = server->login();
    ASSERT_FALSE(again.session_token().empty());
    const InvokeOutcome run = runGeneration(*server, again);
    ASSERT_TRUE(run.status.ok()) << run.status.error_message();
    EXPECT_NE(run.result(), 2) << run.text(2);
    EXPECT_TRUE(
        server->open(caller.session_token(), "DtsPNmSapMc", "SELECT 1 FROM NM_SAPMC").status.ok());
}

class PostgresErrors : public ::testing::Test {
  protected:
    void SetUp() override { uri = PgTestCluster::CreateDatabase(); }
    void TearDown() override { PgTestCluster::DropDatabase(uri); }
    std::string uri;
};

// A connection whose server ended it is replaced before its next statement, outside a
// transaction (in the pool and on its own); inside one the loss is reported as such.
TEST_F(PostgresErrors, AnEndedConnectionIsReplacedUnlessATransactionWasOnIt) {
    ConnectionPool pool([this] { return OpenDatabase(uri); }, {.maxConnections = 1});
    int64_t first = 0;
    {
        auto lease = pool.acquire();
        first = backendOf(*lease);
    }
    terminate(uri, first);
    {
        auto lease = pool.acquire();
        EXPECT_NE(backendOf(*lease), first);
    }

    auto db = OpenDatabase(uri);
    db->executeScript("CREATE TABLE t (k INTEGER PRIMARY KEY)");
    terminate(uri, backendOf(*db));
    EXPECT_EQ(QueryRow(*db, "SELECT 1").at(0), SqlValue(int64_t{1}));

    try {
        Transaction transaction(*db);
        Execute(*db, "INSERT INTO t VALUES (1)");
        terminate(uri, backendOf(*db));
        Execute(*db, "INSERT INTO t VALUES (2)");
        transaction.commit();
        FAIL() << "a write went on on another connection";
    } catch (const ServerError& lost) {
        EXPECT_TRUE(IsConnectionLoss(lost.sqlState())) << lost.sqlState() << " " << lost.message();
    }
    EXPECT_EQ(QueryRow(*db, "SELECT COUNT(*) FROM t").at(0), SqlValue(int64_t{0}));
}

// A serialization failure runs the transaction again; a constraint violation is reported at
// once with its code; conflicts that never end stop after the bound.
TEST_F(PostgresErrors, ConflictsAreRetriedABoundedNumberOfTimesAndViolationsReported) {
    auto db = OpenDatabase(uri);
    auto other = OpenDatabase(uri);
    db->executeScript("CREATE TABLE t (k INTEGER PRIMARY KEY, v INTEGER); "
                      "INSERT INTO t VALUES (1, 0)");
    int attempts = 0;
    RunWriteTransaction(*db, [&] {
        ++attempts;
        Execute(*db, "SET TRANSACTION ISOLATION LEVEL REPEATABLE READ");
        QueryRow(*db, "SELECT v FROM t WHERE k = 1");
        if (attempts == 1)
            Execute(*other, "UPDATE t SET v = v + 10 WHERE k = 1");
        Execute(*db, "UPDATE t SET v = v + 1 WHERE k = 1");
    });
    EXPECT_EQ(attempts, 2);
    EXPECT_EQ(QueryRow(*db, "SELECT v FROM t WHERE k = 1").at(0), SqlValue(int64_t{11}));

    attempts = 0;
    try {
        RunWriteTransaction(*db, [&] {
            ++attempts;
            Execute(*db, "INSERT INTO t VALUES (1, 0)");
        });
        FAIL() << "a duplicate key went in";
    } catch (const ServerError& violation) {
        EXPECT_EQ(violation.sqlState(), "23505");
        EXPECT_TRUE(IsConstraintViolation(violation.sqlState()));
    }
    EXPECT_EQ(attempts, 1);

    attempts = 0;
    EXPECT_THROW(RunWriteTransaction(*db,
                                     [&] {
                                         ++attempts;
                                         throw ServerError(
                                             ErrorCode::Internal, "deadlock",
                                             std::string(sql_state::kDeadlockDetected));
                                     }),
                 ServerError);
    EXPECT_EQ(attempts, kTransactionAttempts);
}

} // namespace
