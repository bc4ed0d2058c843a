// The sap-settings command of the server: show and change a company's SAP settings.
#include "base/server_error.h"
#include "db/dialect.h"
#include "db/schema.h"
#include "db/sqlite_dialect.h"
#include "generation/sap_settings.h"
#include "generation/sap_settings_command.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>
#include <sstream>

using namespace qv::server;

namespace {

using Options = std::map<std::string, std::string>;

// Each test gets its own database with two companies. Only company 1 has a settings row, so
// company 1 exercises showing and changing, and company 2 exercises missing settings and creating
// them.
class SapSettingsCommandTest : public ::testing::Test {
  protected:
    void SetUp() override {
        db = OpenSqlite((folder / "qvorpane.db").string());
        CreateSchema(*db);
        // The settings row fills only BUKRS and CTA_COMP; the currency, account length and other
        // values the tests expect for company 1 are therefore defaults.
        db->executeScript("INSERT INTO GN_EMPRE (COD_EMPR, NOM_EMPR, NIT_EMPR) VALUES "
                          "(1, 'Uno', '1'), (2, 'Dos', '2');"
                          "INSERT INTO NM_SAPCF (COD_EMPR, BUKRS, CTA_COMP) VALUES "
                          "(1, 'CO10', '29059501')");
    }

    // For calls that must succeed: a nonzero result is recorded as a failure but the output is
    // still returned, while a thrown ServerError leaves the helper and fails the test.
    std::string run(const Options& options) {
        std::ostringstream out;
        EXPECT_EQ(RunSapSettingsCommand(*db, options, out), 0);
        return out.str();
    }

    // Declared before db because members are destroyed in reverse order: the connection goes
    // first, then the folder holding its file.
    test::TempFolder folder;
    std::unique_ptr<Connection> db;
};

TEST_F(SapSettingsCommandTest, ShowsTheStoredSettingsWithTheirDefaults) {
    EXPECT_EQ(run({{"company", "1"}}), "Configuración SAP de la empresa 1:\n"
                                       "  bukrs             CO10\n"
                                       "  currency          COP\n"
                                       "  document-type     NO\n"
                                       "  clearing-account  29059501\n"
                                       "  account-length    10\n"
                                       "  cost-prefixes     5,7\n"
                                       "  date-format       yyyymmdd\n"
                                       "  encoding          UTF-8\n");
    // Missing settings are not an error when only showing: run still expects 0, and the text names
    // the option that creates them.
    EXPECT_EQ(run({{"company", "2"}}),
              "La empresa 2 no tiene configuración SAP; créela con --bukrs CÓDIGO.\n");
}

TEST_F(SapSettingsCommandTest, ChangesOnlyWhatItIsGiven) {
    // An empty clearing-account removes the stored 29059501, the encoding name is accepted in
    // lower case, and " 5, 6 ,7," becomes 5, 6 and 7: blanks are trimmed and the empty piece after
    // the last comma is dropped.
    run({{"company", "1"},
         {"clearing-account", ""},
         {"encoding", "iso-8859-1"},
         {"cost-prefixes", " 5, 6 ,7,"},
         {"date-format", "dd.mm.yyyy"}});
    // Fields not assigned here keep the defaults of SapSettings, so the comparison also proves
    // that options not given stayed as they were.
    SapSettings expected;
    expected.companyCode = "CO10";
    expected.encoding = TextEncoding::Latin1;
    expected.costPrefixes = {"5", "6", "7"};
    expected.dateFormat = "dd.mm.yyyy";
    EXPECT_EQ(LoadSapSettings(*db, 1), expected);

    run({{"company", "2"}, {"bukrs", "CO20"}, {"currency", "USD"}});
    SapSettings created;
    created.companyCode = "CO20";
    created.currency = "USD";
    EXPECT_EQ(LoadSapSettings(*db, 2), created);
}

TEST_F(SapSettingsCommandTest, RefusesWhatCannotBeUsedAndChangesNothing) {
    struct Row {
        const char* name;
        Options options;
        const char* message;
    };
    // Options are checked together with what is stored: account-length 6 is within 1 to 10, yet it
    // is refused because company 1 already has the eight-digit clearing account 29059501.
    const Row rows[] = {
        {"no company", {{"bukrs", "X"}}, "falta --company"},
        {"unknown company", {{"company", "9"}}, "la empresa 9 no existe"},
        {"settings to create need a company code",
         {{"company", "2"}, {"currency", "USD"}},
         "la empresa 2 aún no tiene configuración SAP: dé --bukrs para crearla"},
        {"company code too long",
         {{"company", "1"}, {"bukrs", "CO100"}},
         "el código de la empresa debe tener de 1 a 4 caracteres"},
        {"account length",
         {{"company", "1"}, {"account-length", "11"}},
         "la longitud de cuenta debe estar entre 1 y 10"},
        {"clearing account longer than the accounts",
         {{"company", "1"}, {"account-length", "6"}},
         "la cuenta de compensación es más larga que la longitud de cuenta"},
        {"date format",
         {{"company", "1"}, {"date-format", "yyyymm"}},
         "el formato de fecha debe usar yyyy o yy, mm y dd con los separadores . - / o un "
         "espacio, en 10 caracteres como máximo"},
        {"encoding",
         {{"company", "1"}, {"encoding", "EBCDIC"}},
         "--encoding debe ser UTF-8 o ISO-8859-1: 'EBCDIC'"},
        {"unknown option",
         {{"company", "1"}, {"colour", "red"}},
         "opción desconocida --colour para sap-settings"},
    };
    // Read once, before the loop: the rows share one database, so a change let through by one row
    // would show up in the later ones too.
    const auto before = LoadSapSettings(*db, 1);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::ostringstream out;
        try {
            RunSapSettingsCommand(*db, row.options, out);
            // Records the failure without leaving the loop, so the remaining rows still run.
            ADD_FAILURE() << "accepted";
        } catch (const ServerError& error) {
            EXPECT_EQ(error.code(), ErrorCode::InvalidArgument);
            EXPECT_EQ(error.message(), row.message);
        }
        EXPECT_EQ(LoadSapSettings(*db, 1), before);
        // Company 2 must still have no settings at all, which catches a refused creation that
        // leaves a partial row behind.
        EXPECT_EQ(LoadSapSettings(*db, 2), std::nullopt);
    }
}

} // namespace
