// PostgreSQL's side of the dialect: the texts it is given in SQLite's terms, the URIs it
// accepts, and values that come back as they went in, on a real cluster.
#include "base/server_error.h"
#include "db/database.h"
#include "db/postgres_dialect.h"
#include "db/postgres_text.h"
#include "support/pg_test_cluster.h"

#include <atomic>
#include <gtest/gtest.h>
#include <optional>

using namespace qv::server;
using qv::server::test::PgTestCluster;

namespace {

TEST(PostgresText, ParametersBecomeNumberedPlacesAndTheRestIsSplitOff) {
    struct Row {
        const char* name;
        const char* sql;
        const char* translated;
        std::vector<std::string> names;
        std::vector<size_t> sources;
        const char* trailing;
    };
    const Row rows[] = {
        {"positional", "SELECT ?, ?", "SELECT $1, $2", {"", ""}, {1, 2}, ""},
        {"numbered and repeated",
         "SELECT ?2, ?1, ?2",
         "SELECT $1, $2, $3",
         {"", ""},
         {2, 1, 2},
         ""},
        {"named and repeated",
         "WHERE a = :P_A AND b = :P_B OR a = :P_A",
         "WHERE a = $1 AND b = $2 OR a = $3",
         {"P_A", "P_B"},
         {1, 2, 1},
         ""},
        {"a cast is no name", "SELECT x::text, :n", "SELECT x::text, $1", {"n"}, {1}, ""},
        {"quotes, comments and dollar bodies are left alone",
         "SELECT '?', \"?x\", $$ :a ? $$ -- ?\n/* :b /* ? */ */ , ?",
         nullptr,
         {""},
         {1},
         ""},
        {"an escaped quote", "SELECT E'\\'?', ?", "SELECT E'\\'?', $1", {""}, {1}, ""},
        {"a second statement", "SELECT 1; DELETE FROM t", "SELECT 1", {}, {}, " DELETE FROM t"},
        {"only a semicolon and a comment after", "SELECT 1; -- fin\n", "SELECT 1", {}, {}, ""},
        {"a semicolon in a text", "SELECT ';'", "SELECT ';'", {}, {}, ""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const PostgresText text = TranslateForPostgres(r.sql);
        if (r.translated) {
            EXPECT_EQ(text.sql, r.translated);
        }
        EXPECT_EQ(text.names, r.names);
        EXPECT_EQ(text.sources, r.sources);
        EXPECT_EQ(text.trailing, r.trailing);
    }
}

TEST(PostgresText, OnlyHarmlessFunctionsPass) {
    struct Row {
        const char* sql;
        const char* unsafe;
    };
    const Row rows[] = {
        {"SELECT COUNT(*), SUM(VAL_TRAN) FROM t WHERE x IN (1, 2) AND EXISTS (SELECT 1)", ""},
        {"WITH q AS (SELECT CAST(a AS VARCHAR(10)) FROM t) SELECT upper(trim(a)) FROM q", ""},
        {"SELECT 'set_config(' FROM t -- set_config(\n", ""},
        {"SELECT set_config('role', 'none', true)", "set_config"},
        {"SELECT pg_catalog.set_config ('role', 'none', true)", "set_config"},
        {"SELECT \"count\"(*) FROM t", "count"},
        {"SELECT U&\"set\\005fconfig\"('a', 'b', true)", "\"set\\005fconfig\""},
        {"SELECT query_to_xml('SELECT 1', true, true, '')", "query_to_xml"},
        {"SELECT rpad('x', 1000000000)", "rpad"},
        {"SELECT ARRAY[1, 2], CAST(NULL AS INTEGER ARRAY) FROM t", ""},
        {"SELECT ARRAY (SELECT a FROM t, t b)", "ARRAY"},
    };
    for (const Row& r : rows)
        EXPECT_EQ(FirstUnsafeFunction(r.sql), r.unsafe) << r.sql;
}

TEST(PostgresUri, APasswordInTheUriIsRefusedAndNeverShown) {
    for (const char* uri :
         {"postgresql://qv:secreto@localhost/qv", "postgresql:///qv?host=/tmp&password=secreto"}) {
        try {
            OpenDatabase(uri);
            ADD_FAILURE() << uri;
        } catch (const ServerError& refused) {
            EXPECT_EQ(refused.code(), ErrorCode::InvalidArgument);
            EXPECT_EQ(std::string(refused.what()).find("secreto"), std::string::npos);
        }
    }
    EXPECT_TRUE(IsDatabaseUri("postgresql:///qv"));
    EXPECT_TRUE(IsDatabaseUri("postgres://h/qv"));
    EXPECT_FALSE(IsDatabaseUri("/var/lib/qvorpane/qv.db"));
}

TEST(PostgresDialect, ValuesComeBackAsTheyWentInAndCursorsStreamInsideTransactions) {
    const std::string uri = PgTestCluster::CreateDatabase();
    {
        auto db = OpenDatabase(uri);
        db->executeScript("CREATE TABLE t (i BIGINT, r DOUBLE PRECISION, s VARCHAR(10), "
                          "c CHAR(4) NOT NULL, b BYTEA)");
        auto insert = db->prepare("INSERT INTO t VALUES (?1, ?2, ?3, ?4, ?5)");
        BindAll(*insert, {int64_t{-42}, 0.1, std::string("año"), std::string("ab"),
                          Blob{std::string("\0\xff", 2)}});
        insert->step();
        EXPECT_EQ(db->changes(), 1);
        const auto row = QueryRow(*db, "SELECT i, r, s, c, b, COUNT(*) OVER () FROM t");
        ASSERT_EQ(row.size(), 6u);
        EXPECT_EQ(row[0], SqlValue(int64_t{-42}));
        EXPECT_EQ(row[1], SqlValue(0.1));
        EXPECT_EQ(row[2], SqlValue(std::string("año")));
        EXPECT_EQ(row[3], SqlValue(std::string("ab"))); // not padded, as SQLite gives it back
        EXPECT_EQ(row[4], SqlValue(Blob{std::string("\0\xff", 2)}));
        EXPECT_EQ(row[5], SqlValue(int64_t{1}));
        auto described = db->prepare("SELECT c, s, i + 1 FROM t");
        EXPECT_EQ(described->columnInfo(0).declaredType, "CHAR(4)");
        EXPECT_TRUE(described->columnInfo(0).notNull);
        EXPECT_EQ(described->columnInfo(1).declaredType, "VARCHAR(10)");
        EXPECT_EQ(described->columnInfo(2).declaredType, "");

        // Many batches, read ahead on a thread of their own, while the same transaction
        // writes: each write stops that thread first (in the first batch, in one read ahead,
        // after it started again), and the rows go on where they were.
        Transaction transaction(*db);
        Execute(*db, "INSERT INTO t (i, c) SELECT g, 'x' FROM generate_series(1, 30000) g");
        auto all = db->prepare("SELECT i FROM t WHERE c = 'x' ORDER BY i");
        int64_t expected = 0;
        while (all->step()) {
            EXPECT_EQ(IntegerOf(all->column(0)), ++expected);
            if (expected == 10 || expected == 8100 || expected == 8101 || expected == 20000)
                Execute(*db, "UPDATE t SET s = 'visto' WHERE i = -42");
        }
        EXPECT_EQ(expected, 30000);
        transaction.commit();
        EXPECT_THROW(db->prepare("SELEC 1"), ServerError);
    }
    PgTestCluster::DropDatabase(uri);
}

// What goes wrong in a batch read ahead reaches the reader as the same error the statement
// gives when it runs whole, after the rows before it; a call that stops stops the reading.
TEST(PostgresDialect, AFailureOrAStopWhileReadingAheadReachesTheReader) {
    const std::string uri = PgTestCluster::CreateDatabase();
    {
        auto db = OpenDatabase(uri);
        constexpr const char* kFailing = "SELECT 1 / (g - 20000) FROM generate_series(1, 30000) g";
        std::optional<ServerError> whole;
        try {
            QueryRow(*db, kFailing);
        } catch (const ServerError& error) {
            whole = error;
        }
        ASSERT_TRUE(whole.has_value());
        std::atomic<bool> stop = false;
        db->setInterrupt([&] { return stop.load(); });
        struct Row {
            const char* name;
            const char* sql;
            int64_t stopAt; ///< the row read when the call stops; 0: never
        };
        const Row rows[] = {
            {"a failing row", kFailing, 0},
            {"the call stopped", "SELECT g FROM generate_series(1, 30000) g", 100},
        };
        for (const Row& r : rows) {
            SCOPED_TRACE(r.name);
            stop = false;
            std::optional<ServerError> streamed;
            int64_t read = 0;
            {
                Transaction transaction(*db);
                auto statement = db->prepare(r.sql);
                try {
                    while (statement->step()) {
                        if (++read == r.stopAt)
                            stop = true;
                    }
                } catch (const ServerError& error) {
                    streamed = error;
                }
            }
            ASSERT_TRUE(streamed.has_value());
            EXPECT_GT(read, 64) << "the error came before any batch was read ahead";
            EXPECT_LT(read, 20000);
            if (r.stopAt == 0) {
                EXPECT_EQ(streamed->code(), whole->code());
                EXPECT_EQ(streamed->message(), whole->message());
                EXPECT_EQ(streamed->sqlState(), whole->sqlState());
            } else {
                EXPECT_EQ(streamed->code(), ErrorCode::Cancelled);
            }
        }
        stop = false;
        EXPECT_EQ(QueryRow(*db, "SELECT 7").at(0), SqlValue(int64_t{7}));
    }
    PgTestCluster::DropDatabase(uri);
}

} // namespace
