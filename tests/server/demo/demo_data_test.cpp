#include "auth/users.h"
#include "db/dialect.h"
#include "db/schema.h"
#include "db/sqlite_dialect.h"
#include "demo/demo_data.h"
#include "support/temp_folder.h"

#include <cmath>
#include <gtest/gtest.h>

using namespace qv::server;

namespace {

class DemoDataTest : public ::testing::Test {
  protected:
    void SetUp() override {
        db = OpenSqlite((folder / "demo.db").string());
        CreateSchema(*db);
        LoadDemoData(*db, {(folder / "publico").string(), "secreto demo", PasswordCost::Minimum});
    }

    int64_t count(const std::string& sql, const std::vector<SqlValue>& values = {}) {
        return IntegerOf(QueryRow(*db, sql, values).at(0));
    }

    test::TempFolder folder;
    std::unique_ptr<Connection> db;
};

TEST_F(DemoDataTest, RecordCountsPerCompanyAndDate) {
    struct Row {
        const char* name;
        int company;
        const char* date;
        int records;
        int documents;
    };
    const Row rows[] = {
        {"company 1, first date", 1, demo::kFirstProcessDate, demo::kFirstDateRecords,
         demo::kFirstDateDocuments},
        {"company 1, second date", 1, demo::kSecondProcessDate, demo::kSecondDateRecords,
         demo::kSecondDateDocuments},
        {"company 2, first date", 2, demo::kFirstProcessDate, demo::kSecondCompanyRecords, 5},
        {"company 2, second date", 2, demo::kSecondProcessDate, 0, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const std::vector<SqlValue> key = {int64_t{r.company}, std::string(r.date)};
        EXPECT_EQ(count("SELECT COUNT(*) FROM NM_SAPMC WHERE COD_EMPR = ?1 AND FEC_PROC = ?2", key),
                  r.records);
        EXPECT_EQ(count("SELECT COUNT(DISTINCT FEC_DOCU || IDE_DOCU) FROM NM_SAPMC "
                        "WHERE COD_EMPR = ?1 AND FEC_PROC = ?2",
                        key),
                  r.documents);
    }
    EXPECT_EQ(count("SELECT COUNT(*) FROM NM_SAPMC"),
              demo::kFirstDateRecords + demo::kSecondDateRecords + demo::kSecondCompanyRecords);
}

TEST_F(DemoDataTest, OnlyTheUnbalancedDocumentDoesNotBalance) {
    // Negative amounts post on the other side, so the signed sums balance as well.
    auto statement = db->prepare("SELECT COD_EMPR, FEC_PROC, IDE_DOCU, "
                                 "SUM(CASE WHEN NAT_TRAN = 'D' THEN VAL_TRAN ELSE -VAL_TRAN END) "
                                 "FROM NM_SAPMC GROUP BY COD_EMPR, FEC_PROC, FEC_DOCU, IDE_DOCU");
    int unbalanced = 0;
    while (statement->step()) {
        const double difference = std::get<double>(statement->column(3));
        if (std::fabs(difference) < 0.005)
            continue;
        ++unbalanced;
        EXPECT_EQ(IntegerOf(statement->column(2)), demo::kUnbalancedDocumentId);
        EXPECT_DOUBLE_EQ(difference, 1000.0);
    }
    EXPECT_EQ(unbalanced, 1);
}

TEST_F(DemoDataTest, FaultyDocumentsCarryTheirFaults) {
    EXPECT_EQ(count("SELECT COUNT(*) FROM NM_SAPMC WHERE (CLA_CONT = '40' AND NAT_TRAN <> 'D') "
                    "OR (CLA_CONT = '50' AND NAT_TRAN <> 'C')"),
              1);
    EXPECT_EQ(count("SELECT IDE_DOCU FROM NM_SAPMC WHERE CLA_CONT = '50' AND NAT_TRAN = 'D'"),
              demo::kWrongKeyDocumentId);
    EXPECT_EQ(count("SELECT COUNT(*) FROM NM_SAPMC WHERE COD_CUEN LIKE '5%' AND COD_CCOS IS NULL"),
              1);
    EXPECT_EQ(count("SELECT IDE_DOCU FROM NM_SAPMC WHERE COD_CUEN LIKE '5%' AND COD_CCOS IS NULL"),
              demo::kNoCostCentreDocumentId);
    EXPECT_EQ(count("SELECT COUNT(*) FROM NM_SAPMC WHERE VAL_TRAN = 0"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM NM_SAPMC WHERE VAL_TRAN < 0"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM NM_SAPMC WHERE IDE_DOCU = ?1",
                    {int64_t{demo::kLargeDocumentId}}),
              demo::kLargeDocumentLines);
    EXPECT_EQ(count("SELECT COUNT(*) FROM NM_SAPMC WHERE COD_CUEN LIKE '2370%' AND "
                    "(NIT_TERC IS NULL OR NAT_TRAN <> 'C')"),
              0);
}

TEST_F(DemoDataTest, CompaniesParametersUsersAndPlaces) {
    EXPECT_EQ(count("SELECT COUNT(*) FROM GN_EMPRE WHERE PAI_EMPR = 169 AND "
                    "hex(substr(BMP_REPO, 1, 8)) = '89504E470D0A1A0A'"),
              2);
    EXPECT_EQ(QueryRow(*db, "SELECT USA_RFTP, ARC_PHAT FROM GN_PAKAC WHERE COD_EMPR = 1"),
              (std::vector<SqlValue>{std::string("N"), (folder / "publico").string()}));
    EXPECT_EQ(TextOf(QueryRow(*db, "SELECT USA_RFTP FROM GN_PAKAC WHERE COD_EMPR = 2").at(0)), "S");
    EXPECT_EQ(count("SELECT COUNT(*) FROM GN_PROGR WHERE COD_PROG = 'QVorpane'"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM NM_SAPCF"), 2);

    const auto ana = FindUser(*db, " ana ");
    ASSERT_TRUE(ana);
    EXPECT_EQ(ana->companies, (std::vector<int>{1, 2}));
    EXPECT_TRUE(VerifyPassword(ana->passwordHash, "secreto demo"));
    EXPECT_FALSE(VerifyPassword(ana->passwordHash, "otro"));
    EXPECT_EQ(FindUser(*db, "LUIS")->companies, (std::vector<int>{1}));

    EXPECT_EQ(count("SELECT nom_pais FROM gn_paise WHERE cod_pais = 169"), 0); // text, not 0
    EXPECT_EQ(TextOf(QueryRow(*db, "SELECT nom_pais FROM gn_paise WHERE cod_pais = 169").at(0)),
              "Colombia");
    EXPECT_EQ(count("SELECT COUNT(*) FROM gn_divip WHERE cod_pais = 169 AND cod_mpio = 0"), 33);
    EXPECT_GE(count("SELECT COUNT(*) FROM gn_divip WHERE cod_mpio > 0 AND cod_loca = 0"), 300);
    EXPECT_GT(count("SELECT COUNT(*) FROM gn_divip WHERE cod_loca > 0"), 0);
    EXPECT_EQ(TextOf(QueryRow(*db, "SELECT nom_mpio FROM gn_divip WHERE cod_dpto = 76 AND "
                                   "cod_mpio = 1 AND cod_loca = 0")
                         .at(0)),
              "Cali");
}

TEST_F(DemoDataTest, TheSameSeedGivesTheSameRecords) {
    const std::string fingerprint =
        "SELECT COUNT(*), SUM(VAL_TRAN), GROUP_CONCAT(NIT_TERC, ''), GROUP_CONCAT(COD_CCOS, '') "
        "FROM (SELECT * FROM NM_SAPMC ORDER BY rowid)";
    const auto first = QueryRow(*db, fingerprint);
    auto other = OpenSqlite((folder / "other.db").string());
    CreateSchema(*other);
    LoadDemoData(*other, {"x", "y", PasswordCost::Minimum});
    EXPECT_EQ(QueryRow(*other, fingerprint), first);
}

TEST_F(DemoDataTest, SchemaCreationIsRepeatable) {
    CreateSchema(*db);
    EXPECT_EQ(
        count("SELECT COUNT(*) FROM GN_SECUE WHERE NOM_SECU = ?1", {std::string(kSessionSequence)}),
        1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM GN_USUAR"), 2);
}

} // namespace
