// The providers of OpenProvider, with the client's own command texts.
#include "client/columnbatchreader.h"
#include "client/wirecodec.h"
#include "demo/demo_data.h"
#include "support/pg_test_cluster.h"
#include "support/server_fixture.h"

using namespace qv::server;
using namespace qv::server::test;

namespace {

// The text ends in a line break after its last condition, so a test can append more "AND ..."
// lines directly. SELECT * returns the columns in table order, which is why the tests can read
// this listing by fixed positions.
const char* const kSapMcText = "SELECT * \r\nFROM NM_SAPMC\r\nWHERE COD_EMPR = :P_COD_EMPR\r\n"
                               "  AND FEC_PROC = :P_FEC_PROC\r\n";
const char* const kPakacText = "SELECT\r\n  USA_RFTP, ARC_PHAT\r\nFROM GN_PAKAC\r\n"
                               "WHERE COD_EMPR = :P_COD_EMPR\r\n";
// Dates travel as a count of days in a double, with day 0 at 1899-12-30. The two constants are 29
// days apart, from the last day of January to the last day of February 2024.
constexpr double kFirstDate = 45322;  // 2024-01-31
constexpr double kSecondDate = 45351; // 2024-02-29

// Protobuf has no 16-bit integer, so the setter takes an int32_t; it is the member chosen in the
// Value that marks the number as 16-bit.
wire::Value Int16(int32_t value) {
    wire::Value v;
    v.set_int16(value);
    return v;
}

// The names are those of the markers in kSapMcText without their colon, and each parameter states
// its field type besides its value. A date that matches nothing is still a valid argument: one
// test passes 0 to get an empty listing.
std::vector<wire::Param> sapMcParams(int company, double date) {
    return {Param("P_COD_EMPR", Int16(company), wire::FIELD_INT16),
            Param("P_FEC_PROC", Date(date), wire::FIELD_DATETIME)};
}

class ProvidersTest : public ServerTest {};

TEST_P(ProvidersTest, InterfaceRecordsOfACompanyAndDate) {
    const std::string token = server->login().session_token();
    const ProviderOutcome outcome =
        server->open(token, "DtsPNmSapMc", kSapMcText, sapMcParams(1, kFirstDate));
    ASSERT_TRUE(outcome.status.ok()) << outcome.status.error_message();
    EXPECT_EQ(outcome.rows.size(), static_cast<size_t>(demo::kFirstDateRecords));
    EXPECT_EQ(outcome.rowChunks, 1);

    struct FieldRow {
        const char* name;
        wire::FieldType type;
        int size;
        bool required;
    };
    // The order matters, because the loop below compares by position. In this table only string
    // fields have a size, their length in characters; numbers and dates report 0. The first four
    // columns are the ones that must have a value.
    const FieldRow expected[] = {
        {"COD_EMPR", wire::FIELD_INT16, 0, true},     {"FEC_PROC", wire::FIELD_DATETIME, 0, true},
        {"FEC_DOCU", wire::FIELD_DATETIME, 0, true},  {"IDE_DOCU", wire::FIELD_INT32, 0, true},
        {"COD_CONC", wire::FIELD_INT32, 0, false},    {"TIP_REGI", wire::FIELD_STRING, 2, false},
        {"CLA_CONT", wire::FIELD_STRING, 2, false},   {"MAN_SCME", wire::FIELD_STRING, 1, false},
        {"COD_CUEN", wire::FIELD_STRING, 16, false},  {"COD_CCOS", wire::FIELD_STRING, 16, false},
        {"COD_UNEG", wire::FIELD_STRING, 4, false},   {"TIP_CONT", wire::FIELD_STRING, 1, false},
        {"TIP_MANO", wire::FIELD_STRING, 1, false},   {"NIT_TERC", wire::FIELD_STRING, 17, false},
        {"VAL_TRAN", wire::FIELD_FLOAT, 0, false},    {"NAT_TRAN", wire::FIELD_STRING, 1, false},
        {"OBS_ERVA", wire::FIELD_STRING, 255, false}, {"ACT_USUA", wire::FIELD_STRING, 8, false},
        {"ACT_HORA", wire::FIELD_DATETIME, 0, false}, {"ACT_ESTA", wire::FIELD_STRING, 1, false},
    };
    // This has to stop the test, not just record a failure: the loop indexes outcome.fields up to
    // the length of the expected table and would read past the end of a shorter answer.
    ASSERT_EQ(outcome.fields.size(), std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(expected[i].name);
        EXPECT_EQ(outcome.fields[i].name(), expected[i].name);
        EXPECT_EQ(outcome.fields[i].type(), expected[i].type);
        EXPECT_EQ(outcome.fields[i].size(), expected[i].size);
        EXPECT_EQ(outcome.fields[i].required(), expected[i].required);
    }
    // Positions follow the table above: 0 is COD_EMPR, 1 is FEC_PROC and 14 is VAL_TRAN. The last
    // check looks at the kind alone, so an amount sent as text or as an integer would fail
    // whatever its value.
    const wire::Row& first = outcome.rows.front();
    EXPECT_EQ(first.values(0).int16(), 1);
    EXPECT_EQ(first.values(1).date(), kFirstDate);
    EXPECT_EQ(first.values(14).kind_case(), wire::Value::kDouble);
}

// Bytes that are no UTF-8 cannot travel in a wire string: they are shown replaced, and the
// listing answers at once instead of leaving the client to its deadline.
TEST_P(ProvidersTest, ARecordWithBytesThatAreNoTextIsListedWithThemReplaced) {
    if (TestsOnPostgres())
        GTEST_SKIP() << "PostgreSQL stores no bytes that are not UTF-8 in a text column";
    // The cast relabels the bytes as text without checking them. F3 would open a four-byte UTF-8
    // sequence, but the 6D after it is no continuation byte, so F3 stands alone as invalid. Only
    // the company's record with the lowest rowid changes, and it must belong to the first date for
    // the query below to find it.
    server->execute("UPDATE NM_SAPMC SET OBS_ERVA = CAST(X'4EF36D696E61' AS TEXT) "
                    "WHERE rowid = (SELECT MIN(rowid) FROM NM_SAPMC WHERE COD_EMPR = 1)");
    const std::string token = server->login().session_token();
    // The added condition narrows the listing to the altered record. The test needs every other
    // observation of that company and date to begin with some other letter, or the count of one
    // below fails.
    const ProviderOutcome outcome =
        server->open(token, "DtsPNmSapMc", kSapMcText + std::string("  AND OBS_ERVA LIKE 'N%'"),
                     sapMcParams(1, kFirstDate));
    ASSERT_TRUE(outcome.status.ok()) << outcome.status.error_message();
    ASSERT_EQ(outcome.rows.size(), 1u);
    // EF BF BD is U+FFFD, the replacement character: the single byte F3 becomes these three and
    // the letters around it stay. Position 16 is OBS_ERVA. The escape \xBD ends before the m
    // because m is no hexadecimal digit.
    EXPECT_EQ(outcome.rows.front().values(16).text(), "N\xEF\xBF\xBDmina");
}

TEST_P(ProvidersTest, RecordQueriesStreamInChunksAndTakeTheUsersCriteria) {
    const std::string token = server->login().session_token();
    ProviderOutcome outcome =
        server->open(token, "DtsPNmSapMc", kSapMcText, sapMcParams(1, kSecondDate));
    ASSERT_TRUE(outcome.status.ok()) << outcome.status.error_message();
    EXPECT_EQ(outcome.rows.size(), static_cast<size_t>(demo::kSecondDateRecords));
    EXPECT_EQ(outcome.rowChunks, 2); // at most 2,000 rows a chunk

    // The criteria go after the text's own conditions, so they narrow the company and date and do
    // not replace them.
    const std::string criteria = std::string(kSapMcText) + "AND COD_CUEN LIKE '2370%'\r\n";
    outcome = server->open(token, "DtsPNmSapMc", criteria, sapMcParams(1, kFirstDate));
    ASSERT_TRUE(outcome.status.ok()) << outcome.status.error_message();
    // The expectation moves with the demo data: each regular document adds six matching rows, on
    // top of a fixed 4 x 6 = 24.
    EXPECT_EQ(outcome.rows.size(), 6u * (demo::kRegularDocumentsPerDate + 4));

    // Day 0 is 1899-12-30, a date without records, so the query is valid and its result is empty.
    outcome = server->open(token, "DtsPNmSapMc", kSapMcText, sapMcParams(1, 0));
    ASSERT_TRUE(outcome.status.ok()) << outcome.status.error_message();
    EXPECT_TRUE(outcome.rows.empty());
    EXPECT_EQ(outcome.fields.size(), 20u); // the fields come even without rows
}

TEST_P(ProvidersTest, GeneralParametersOfTheCompany) {
    const std::string token = server->login().session_token();
    const ProviderOutcome outcome =
        server->open(token, "DtsPGnPakac", kPakacText, {Param("P_COD_EMPR", Int16(1))});
    ASSERT_TRUE(outcome.status.ok()) << outcome.status.error_message();
    ASSERT_EQ(outcome.rows.size(), 1u);
    ASSERT_EQ(outcome.fields.size(), 2u);
    EXPECT_EQ(outcome.fields[0].type(), wire::FIELD_FIXED_CHAR);
    EXPECT_EQ(outcome.fields[0].size(), 1);
    EXPECT_TRUE(outcome.fields[0].required());
    EXPECT_EQ(outcome.fields[1].type(), wire::FIELD_STRING);
    EXPECT_EQ(outcome.fields[1].size(), 255);
    EXPECT_EQ(TextOf(outcome.rows[0].values(0)), "N");
    // The stored path lies inside this server's own folder, so the expectation is built from the
    // fixture and cannot be a constant.
    EXPECT_EQ(TextOf(outcome.rows[0].values(1)), (server->folder() / "publico").string());
}

TEST_P(ProvidersTest, PoliticalDivisionsWithTheLibrarysFourTexts) {
    const std::string token = server->login().session_token();
    struct Row {
        const char* name;
        const char* text;
        size_t rows;
        size_t fields;
    };
    // The three gn_divip texts split one table by its zero codes: a department has municipality 0,
    // a municipality has locality 0, and a locality has a code above 0. Their field counts are the
    // columns each text names, 3, 4 and 5, while the countries' 8 come from SELECT *. Case and
    // spacing are deliberately uneven and part of what is tested.
    const Row rows[] = {
        {"countries", "select * from gn_paise\r\n", 11, 8},
        {"departments", "select  cod_pais,cod_dpto,nom_mpio from gn_divip where  cod_mpio =  0\r\n",
         33, 3},
        {"municipalities",
         "select   cod_pais,cod_dpto,cod_mpio,nom_mpio from gn_divip where   cod_mpio  >  0 and "
         "cod_loca = 0\r\n",
         375, 4},
        {"localities",
         "select cod_pais,cod_dpto,cod_mpio,cod_loca,nom_mpio from gn_divip where cod_loca > 0\r\n",
         36, 5},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const ProviderOutcome outcome = server->open(token, "DtsPTemporal", r.text);
        ASSERT_TRUE(outcome.status.ok()) << outcome.status.error_message();
        EXPECT_EQ(outcome.rows.size(), r.rows);
        EXPECT_EQ(outcome.fields.size(), r.fields);
    }
}

TEST_P(ProvidersTest, ErrorLinesOfTheCallersLogInThreadAndLineOrder) {
    const wire::LoginReply login = server->login();
    const std::string log = std::to_string(login.session_id());
    // The lines go in out of order, thread 2 before thread 1, so insertion order alone cannot give
    // the expected answer. The last one carries the same log-in number but belongs to LUIS, so
    // filtering by that number alone would let it through. RMT_ERRO is not given here, though the
    // provider returns it.
    server->execute("INSERT INTO GN_DLOGE (ACT_USUA, ACT_HORA, ACT_ESTA, COD_EMPR, RMT_LOGP, "
                    "COD_USUA, COD_PROG, FEC_PROC, RMT_THRD, TXT_ERRO) VALUES "
                    "('ANA', '2024-01-31 10:00:00', 'A', 1, " +
                    log +
                    ", 'ANA', 'QVorpane', "
                    "'2024-01-31 00:00:00', 2, 'tercera'),"
                    "('ANA', '2024-01-31 10:00:00', 'A', 1, " +
                    log +
                    ", 'ANA', 'QVorpane', "
                    "'2024-01-31 00:00:00', 1, 'primera'),"
                    "('ANA', '2024-01-31 10:00:00', 'A', 1, " +
                    log +
                    ", 'ANA', 'OTROPROG', "
                    "'2024-01-31 00:00:00', 1, 'segunda'),"
                    "('LUIS', '2024-01-31 10:00:00', 'A', 1, " +
                    log +
                    ", 'LUIS', 'QVorpane', "
                    "'2024-01-31 00:00:00', 1, 'de otro usuario')");
    // The command text is empty, so the parameters alone select the lines. A null program means no
    // filter by program: the line of OTROPROG is listed between the two of QVorpane.
    ProviderOutcome outcome = server->open(login.session_token(), "DtsPGnDloge", "",
                                           {Param("PSM_COD_EMPR", Int16(1)),
                                            Param("PIN_RMT_LOGP", Int(login.session_id())),
                                            Param("PST_COD_PROG", Null())});
    ASSERT_TRUE(outcome.status.ok()) << outcome.status.error_message();
    std::vector<std::string> texts;
    for (const auto& row : outcome.rows)
        texts.push_back(TextOf(row.values(outcome.fieldIndex("TXT_ERRO"))));
    EXPECT_EQ(texts, (std::vector<std::string>{"primera", "segunda", "tercera"}));
    std::vector<std::string> names;
    for (const auto& field : outcome.fields)
        names.push_back(field.name());
    EXPECT_EQ(names, (std::vector<std::string>{"COD_EMPR", "RMT_LOGP", "COD_USUA", "COD_PROG",
                                               "FEC_PROC", "RMT_ERRO", "TXT_ERRO"}));
    EXPECT_EQ(outcome.fields[2].type(), wire::FIELD_FIXED_CHAR);
    // A fixed-width field arrives padded with blanks: the three letters of ANA and five spaces
    // make eight characters. Code that compares user codes from this field has to allow for them.
    EXPECT_EQ(TextOf(outcome.rows[0].values(2)), "ANA     ");
    EXPECT_EQ(outcome.fields[6].type(), wire::FIELD_MEMO);

    // The program is matched without regard to case: "qvorpane" finds the two lines of QVorpane,
    // "primera" and "tercera", and leaves out OTROPROG.
    outcome = server->open(login.session_token(), "DtsPGnDloge", "",
                           {Param("PSM_COD_EMPR", Int16(1)),
                            Param("PIN_RMT_LOGP", Int(login.session_id())),
                            Param("PST_COD_PROG", Text("qvorpane"))});
    EXPECT_EQ(outcome.rows.size(), 2u);
}

TEST_P(ProvidersTest, ProcessRegistryOfARun) {
    const wire::LoginReply login = server->login();
    server->execute("INSERT INTO GN_RGPRO (COD_EMPR, RMT_IPRO, COD_USUA, COD_PROG, COD_EMPL, "
                    "NOM_EMPL, NUM_RGPR, NRO_REGI, DES_RGPR) VALUES (1, " +
                    std::to_string(login.session_id()) +
                    ", 'ANA', 'QVorpane', 17, 'Documento 17', 250, 40, 'Validando documentos')");
    // The null program and user leave those two filters open, so the company and the log-in number
    // are enough to find the row.
    const ProviderOutcome outcome = server->open(
        login.session_token(), "DtsPGnRgpro", "",
        {Param("PSM_COD_EMPR", Int16(1)), Param("PIN_RMT_IPRO", Int(login.session_id())),
         Param("PST_COD_PROG", Null()), Param("PST_COD_USUA", Null())});
    ASSERT_TRUE(outcome.status.ok()) << outcome.status.error_message();
    ASSERT_EQ(outcome.rows.size(), 1u);
    const wire::Row& row = outcome.rows[0];
    EXPECT_EQ(row.values(outcome.fieldIndex("COD_EMPL")).int32(), 17);
    EXPECT_EQ(TextOf(row.values(outcome.fieldIndex("NOM_EMPL"))), "Documento 17");
    EXPECT_EQ(row.values(outcome.fieldIndex("NUM_RGPR")).int32(), 250);
    EXPECT_EQ(row.values(outcome.fieldIndex("NRO_REGI")).int32(), 40);
    EXPECT_EQ(TextOf(row.values(outcome.fieldIndex("DES_RGPR"))), "Validando documentos");
}

TEST_P(ProvidersTest, CompaniesOfTheSessionWithTheirLogo) {
    struct Row {
        const char* user;
        size_t companies;
    };
    // Both users see the same company in the first row, so the checks on row 0 serve for either;
    // only the number of companies differs.
    for (const Row& r : {Row{"ANA", 2}, Row{"LUIS", 1}}) {
        SCOPED_TRACE(r.user);
        const ProviderOutcome outcome =
            server->open(server->login(r.user).session_token(), "DtsPGnEmpre", "");
        ASSERT_TRUE(outcome.status.ok()) << outcome.status.error_message();
        ASSERT_EQ(outcome.rows.size(), r.companies);
        const int logo = outcome.fieldIndex("BMP_REPO");
        EXPECT_EQ(outcome.fields[static_cast<size_t>(logo)].type(), wire::FIELD_BLOB);
        // A PNG file starts with the byte 89 and then the letters PNG, so the comparison skips one
        // byte and takes three.
        EXPECT_EQ(outcome.rows[0].values(logo).byte_array().substr(1, 3), "PNG");
        EXPECT_EQ(TextOf(outcome.rows[0].values(outcome.fieldIndex("NOM_EMPR"))),
                  "Confecciones Andinas del Valle S.A.S.");
    }
    // Without parameters the provider lists all the companies of the session; with a company code
    // it returns that one alone.
    const ProviderOutcome one = server->open(server->login().session_token(), "DtsPGnEmpre", "",
                                             {Param("PSM_COD_EMPR", Int16(2))});
    ASSERT_EQ(one.rows.size(), 1u);
    EXPECT_EQ(TextOf(one.rows[0].values(one.fieldIndex("NIT_EMPR"))), "800517264-1");
}

// SQLite lets a column hold values of several kinds: the column form carries them all, texts
// in their column beside numbers, and bytes that are no UTF-8 replaced as in the row form.
TEST_P(ProvidersTest, RowsAskedForInColumnFormReadAsTheirRowsInBoundedBatches) {
    if (TestsOnPostgres())
        GTEST_SKIP() << "a PostgreSQL column holds values of one kind";
    // The moduli mix kinds and nulls at different rhythms. Row i = 0 has the text 'texto' as its
    // concept, invalid bytes as its observation and a time; row i = 4 has concept 4, cost centre
    // '2101001', amount 1.0, a normal observation and no time. The 40 random hexadecimal digits
    // make nearly every observation distinct, so repeated texts cannot shrink the result into one
    // or two batches.
    server->execute(
        "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 29999) "
        "INSERT INTO NM_SAPMC (COD_EMPR, FEC_PROC, FEC_DOCU, IDE_DOCU, COD_CONC, COD_CUEN, "
        "COD_CCOS, VAL_TRAN, NAT_TRAN, OBS_ERVA, ACT_HORA) SELECT 1, '2024-05-31 00:00:00', "
        "'2024-05-31 00:00:00', 1 + i / 20, CASE WHEN i % 7 = 0 THEN 'texto' ELSE i END, "
        "CASE WHEN i % 5 = 4 THEN 51050601 WHEN i % 2 = 0 THEN '51050601' ELSE '25050101' END, "
        "CASE WHEN i % 2 = 0 THEN '2101001' END, i * 0.25, 'D', "
        "CASE WHEN i % 11 = 0 THEN CAST(x'41ff42' AS TEXT) "
        "ELSE 'observación ' || i || ' ' || hex(randomblob(20)) END, "
        "CASE WHEN i % 3 = 0 THEN '2024-05-31 08:00:00' END FROM n");
    constexpr double kMayDate = 45443; // 2024-05-31
    const std::string token = server->login().session_token();
    const ProviderOutcome rows =
        server->open(token, "DtsPNmSapMc", kSapMcText, sapMcParams(1, kMayDate));
    // The same query is opened again with the last argument true, which asks for column batches.
    // Rows are compared by position later and the text has no ORDER BY, so both readings must
    // return the table in the same order.
    const ProviderOutcome columns =
        server->open(token, "DtsPNmSapMc", kSapMcText, sapMcParams(1, kMayDate), true);
    ASSERT_TRUE(rows.status.ok()) << rows.status.error_message();
    ASSERT_TRUE(columns.status.ok()) << columns.status.error_message();
    ASSERT_EQ(rows.rows.size(), 30000u);
    EXPECT_TRUE(columns.rows.empty());
    EXPECT_GT(columns.batches.size(), 2u);
    EXPECT_LE(columns.largestPart, size_t{1} << 20) << "a batch of about 1 MiB at most";

    // The store is created with its number of columns, and the batches are appended in the order
    // they arrived: row r of the store is then row r of the row form, even when it came in a later
    // batch.
    qv::TColumnStore store(static_cast<int>(columns.fields.size()));
    for (const wire::ColumnBatch& batch : columns.batches)
        qv::AppendColumnBatch(batch, store);
    ASSERT_EQ(store.RowCount(), 30000);
    for (int r = 0; r < store.RowCount(); ++r) {
        const wire::Row& row = rows.rows[static_cast<size_t>(r)];
        for (int c = 0; c < store.ColumnCount(); ++c) {
            const qv::Variant expected = qv::DecodeWireValue(row.values(c));
            const qv::Variant got = store.Value(r, c);
            // The type is checked by itself, so a number that came back as its text fails here
            // even if a comparison by value would accept it. For a null this check is the whole
            // test, and the value comparison is skipped.
            ASSERT_EQ(got.type(), expected.type()) << "row " << r << " column " << c;
            if (!expected.isNull()) {
                ASSERT_EQ(qv::VarCompareValue(got, expected), qv::VarCompare::Equal)
                    << "row " << r << " column " << c;
            }
        }
    }
}

TEST_P(ProvidersTest, AnUnknownProviderIsNotFound) {
    // The command text is valid SQL, so the refusal can only come from the provider's name.
    const ProviderOutcome outcome =
        server->open(server->login().session_token(), "DtsPGnXxxx", "SELECT 1");
    EXPECT_EQ(outcome.status.error_code(), grpc::StatusCode::NOT_FOUND);
    EXPECT_EQ(outcome.status.error_message(), "Proveedor desconocido: DtsPGnXxxx");
}

TEST_P(ProvidersTest, AMissingParameterIsNamed) {
    // Only the company is sent although the text also uses :P_FEC_PROC. The error names the marker
    // as written in the text, with its colon, and the call fails instead of running with a null
    // date.
    const ProviderOutcome outcome = server->open(server->login().session_token(), "DtsPNmSapMc",
                                                 kSapMcText, {Param("P_COD_EMPR", Int16(1))});
    EXPECT_EQ(outcome.status.error_code(), grpc::StatusCode::INVALID_ARGUMENT);
    EXPECT_EQ(outcome.status.error_message(), "Falta el parámetro :P_FEC_PROC");
}

// Each test above runs once per transport, in process and over TCP, so an expectation has to hold
// for both. TransportName supplies the suffix that tells the two runs apart in the test's name.
INSTANTIATE_TEST_SUITE_P(Transports, ProvidersTest,
                         ::testing::Values(Transport::InProcess, Transport::Tcp), TransportName);

} // namespace
