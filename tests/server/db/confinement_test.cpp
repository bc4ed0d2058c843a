// The read guard and the company filter on a SQLite connection, below the service: the
// guard must refuse what the SELECT-only check in front of it would already stop.
#include "base/server_error.h"
#include "db/confinement.h"
#include "db/dialect.h"
#include "db/sqlite_dialect.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

using namespace qv::server;

namespace {

class ConfinementTest : public ::testing::Test {
  protected:
    void SetUp() override {
        db = OpenSqlite((folder / "c.db").string());
        db->executeScript("CREATE TABLE NM_SAPMC (COD_EMPR SMALLINT NOT NULL, VAL_TRAN DOUBLE "
                          "PRECISION); CREATE TABLE GN_USUAR (COD_USUA VARCHAR(8));"
                          "INSERT INTO NM_SAPMC VALUES (1, 10), (2, 20), (2, 30);"
                          "INSERT INTO GN_USUAR VALUES ('ANA')");
    }

    int64_t count(const std::string& sql) { return IntegerOf(QueryRow(*db, sql).at(0)); }

    test::TempFolder folder;
    std::unique_ptr<Connection> db;
};

TEST_F(ConfinementTest, TheGuardRefusesEverythingButReadingTheServedTables) {
    struct Row {
        const char* sql;
        const char* reason;
    };
    const Row rows[] = {
        {"DELETE FROM NM_SAPMC", "solo puede leer (DELETE en NM_SAPMC)"},
        {"INSERT INTO NM_SAPMC VALUES (3, 1)", "solo puede leer (INSERT en NM_SAPMC)"},
        {"UPDATE NM_SAPMC SET VAL_TRAN = 0", "solo puede leer (UPDATE en NM_SAPMC)"},
        {"ATTACH DATABASE ':memory:' AS x", "no se permite adjuntar"},
        {"PRAGMA writable_schema = 1", "no se permiten instrucciones PRAGMA"},
        {"CREATE TEMP TABLE t (x)", "solo puede leer (INSERT en sqlite_temp_master)"},
        {"DROP TABLE GN_USUAR", "solo puede leer (DELETE en sqlite_master)"},
        {"SELECT COUNT(*) FROM GN_USUAR", "la tabla GN_USUAR no está disponible"},
        {"SELECT * FROM GN_USUAR", "la tabla GN_USUAR no está disponible"},
        {"BEGIN", "la instrucción no está permitida"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.sql);
        const auto guard = db->guardReads({{"NM_SAPMC"}, "", {}});
        try {
            db->prepare(r.sql);
            ADD_FAILURE() << "prepared";
        } catch (const ServerError& error) {
            EXPECT_EQ(error.code(), ErrorCode::PermissionDenied);
            EXPECT_NE(error.message().find(r.reason), std::string::npos) << error.message();
        }
    }
    EXPECT_EQ(count("SELECT COUNT(*) FROM NM_SAPMC"), 3);
    EXPECT_EQ(count("SELECT COUNT(*) FROM GN_USUAR"), 1); // no guard any more
}

TEST_F(ConfinementTest, TheFilterShadowsTheTableWithTheCallersCompanies) {
    struct Row {
        const char* text;
        std::vector<int> companies;
        double total;
    };
    const Row rows[] = {
        {"SELECT TOTAL(VAL_TRAN) FROM NM_SAPMC", {1}, 10},
        {"SELECT TOTAL(VAL_TRAN) FROM NM_SAPMC", {1, 2}, 60},
        {"select total(val_tran) from nm_sapmc where cod_empr = 2", {1}, 0},
        {"/* comment */ SELECT TOTAL(a.VAL_TRAN) FROM NM_SAPMC a, NM_SAPMC b", {2}, 100},
        {"SELECT TOTAL(VAL_TRAN) FROM NM_SAPMC", {}, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.text);
        const ConfinedQuery query =
            ConfineClientQuery(r.text, {{"NM_SAPMC"}, true}, r.companies, db->mainSchema());
        std::unique_ptr<ReadGuard> guard;
        const auto statement = PrepareConfined(*db, query, guard);
        ASSERT_TRUE(statement->step());
        EXPECT_EQ(std::get<double>(statement->column(0)), r.total);
    }
}

TEST_F(ConfinementTest, ReadsOfTheRealTableOutsideTheFilterAreRefused) {
    // Client texts cannot name the schema; the guard refuses it all the same.
    ConfinedQuery query = ConfineClientQuery("SELECT 1", {{"NM_SAPMC"}, true}, {1}, "main");
    for (const char* bypass : {"SELECT * FROM main.NM_SAPMC",
                               "SELECT * FROM (WITH NM_SAPMC AS (SELECT * FROM main.NM_SAPMC) "
                               "SELECT * FROM NM_SAPMC)"}) {
        SCOPED_TRACE(bypass);
        query.sql = query.sql.substr(0, query.sql.find('\n') + 1) + bypass;
        std::unique_ptr<ReadGuard> guard;
        try {
            PrepareConfined(*db, query, guard);
            ADD_FAILURE() << "prepared";
        } catch (const ServerError& error) {
            EXPECT_NE(error.message().find("solo se puede leer a través del filtro"),
                      std::string::npos)
                << error.message();
        }
    }
}

TEST_F(ConfinementTest, SchemaNamesAreFoundPastQuotesAndComments) {
    struct Row {
        const char* text;
        bool names;
    };
    const Row rows[] = {
        {"SELECT * FROM main.T", true},           {"SELECT * FROM Main /* x */ . T", true},
        {"SELECT * FROM \"temp\".T", true},       {"SELECT * FROM [main].[T]", true},
        {"SELECT `main`.x FROM T", true},         {"SELECT 'main.T' FROM T", false},
        {"SELECT * FROM T -- main.T", false},     {"SELECT T.main FROM T", false},
        {"SELECT domain.x FROM T domain", false}, {"SELECT 1.5 FROM T", false},
        {"SELECT COUNT(*) FROM 'main'.T", true},  {"SELECT * FROM 'temp' .T", true},
        {"SELECT 'main' FROM T", false},          {"SELECT 'main', x FROM T", false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.text);
        EXPECT_EQ(NamesASchema(r.text), r.names);
    }
}

TEST_F(ConfinementTest, OnlyTextsThatStartWithSelect) {
    struct Row {
        const char* text;
        bool select;
    };
    const Row rows[] = {
        {"SELECT 1", true},
        {"  select\r\n1", true},
        {"-- note\nSELECT 1", true},
        {"/* a */ /* b */SELECT(1)", true},
        {"SELECTED", false},
        {"WITH x AS (SELECT 1) SELECT 1", false},
        {"", false},
        {"-- SELECT 1", false},
        {"VALUES (1)", false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.text);
        EXPECT_EQ(StartsWithSelect(r.text), r.select);
    }
}

} // namespace
