// Procesar with the SAP generation, through the stub of a real server in process.
#include "core/atomicfile.h"
#include "core/timestamptext.h"
#include "db/database.h"
#include "db/dialect.h"
#include "db/schema.h"
#include "demo/demo_data.h"
#include "generation_fixture.h"
#include "support/pg_test_cluster.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <numeric>
#include <spawn.h>
#include <sys/wait.h>
#include <utility>

using namespace qv::server;
using namespace qv::server::test;

// Drives an in-process server through its calls and checks what each run leaves behind: the reply,
// the two files, the error lines, the progress registry and the journal. A test seeds rows or uses
// the demo records, signs in, runs Procesar for a process date, and reads back the summary in
// output[0] and the paths in output[1] and output[2]. The session number from signIn ties these
// together, being part of the file names and the key to the log, registry and journal rows, so
// runs that are compared sign in separately. The fixture's server, its database and its output
// folder are shared by the steps of one test, so settings changed for one table row last until
// something puts them back.
extern char** environ;

namespace {

// The build must define QV_GOLDEN_DIR. The folder holds one subfolder for each output format, utf8
// and latin1, each with a SAPCAB.txt and a SAPDET.txt.
const std::filesystem::path kGolden = QV_GOLDEN_DIR;

// Company 1, process date 31 March 2024. The rows of the documents are interleaved, two
// documents share the id 100 on different dates, and the texts carry accents, a tab, a line
// break, a long remark and a sign outside ISO-8859-1.
std::vector<RecordRow> goldenRows() {
    // The half cent shows that amounts are rounded line by line: 2500000.125 becomes 2500000.13,
    // and with the refund of -100000 the debits come to 2400000.13, exactly the payable below.
    // Changing one of these three amounts alone unbalances the document, and the golden runs
    // expect no rejections.
    RecordRow salary = DebitRow(100, 2500000.125);
    salary.remark = "Sueldos marzo 2024 - Producción";
    // A zero amount is counted apart from the written lines. This row is the "1 en cero" of the
    // summary.
    RecordRow noOvertime = DebitRow(100, 0);
    noOvertime.conceptCode = 1005;
    noOvertime.account = "51051501";
    noOvertime.remark = "Horas extras sin novedad";
    RecordRow refund = DebitRow(100, -100000);
    refund.conceptCode = 1010;
    refund.account = "51052701";
    // The written files separate fields with tabs and lines with CR LF, so these characters copied
    // as they are would break the row into pieces. The golden item file fixes what becomes of
    // them.
    refund.remark = "Reintegro\tauxilio\r\nde transporte";
    RecordRow payable = CreditRow(100, 2400000.13);
    payable.thirdParty = "900412783";
    payable.remark = "Salarios por pagar a los empleados del área de producción de marzo 2024";

    RecordRow service = DebitRow(7, 350.5);
    service.documentDate = "2024-03-15 00:00:00";
    service.conceptCode = 4001;
    service.recordType = "SV";
    service.account = "71050101";
    // This is ten characters but twelve bytes in UTF-8, since Ñ and Ú take two each. The limit for
    // a cost centre is ten characters, so the row passes only while the length is counted in
    // characters.
    service.costCentre = "CC-ÑANDÚ01";
    service.businessUnit = "0202";
    service.labour = "I";
    service.thirdParty = "12345678901234567";
    service.remark = "Servicio de aseo – planta";
    RecordRow vendor = CreditRow(7, 350.5);
    // Both rows need the same date, because a document is its number together with its date. With
    // different dates they would be two one-sided documents, and neither would balance.
    vendor.documentDate = service.documentDate;
    vendor.key = "31";
    vendor.account = "22050101";
    vendor.thirdParty = "12345678901234567";
    // The euro sign has no place in ISO-8859-1, yet the latin1 run expects no rejection: a remark
    // may be written changed, while the same sign in an account code rejects the document, as
    // document 603 shows further down.
    vendor.remark = "Proveedor Año nuevo €";

    RecordRow bank = DebitRow(100, 100);
    bank.documentDate = "2024-03-15 00:00:00";
    bank.account = "13050501";
    // An account starting with 13 passes without a cost centre here, whereas 51050601 is refused
    // without one (document 207 below).
    bank.costCentre.clear();
    bank.remark = "Anticipo";
    RecordRow cash = CreditRow(100, 100);
    cash.documentDate = bank.documentDate;
    cash.account = "11050501";
    cash.remark = "Caja";
    // Neighbouring rows belong to different documents, so the generation has to gather the lines
    // of each document itself and cannot rely on their arriving together.
    return {salary, service, noOvertime, bank, refund, vendor, payable, cash};
}

// Setting QV_UPDATE_GOLDEN to any value, even an empty one, makes this write the golden file and
// return without comparing, so such a run says nothing about correctness and the changed files
// must be read before they are kept. Binary mode keeps the CR LF line ends as they are.
void expectGolden(const std::filesystem::path& actual, const std::filesystem::path& golden) {
    const std::string bytes = ReadBytes(actual);
    if (std::getenv("QV_UPDATE_GOLDEN")) {
        std::ofstream(golden, std::ios::binary) << bytes;
        return;
    }
    EXPECT_EQ(bytes, ReadBytes(golden)) << "differs from " << golden << "; it holds:\n" << bytes;
}

// Replies carry whole paths, while the journal and the delivery reports carry the bare name.
std::string fileNameOf(const std::string& path) {
    return std::filesystem::path(path).filename().string();
}

TEST_F(GenerationTest, GoldenFilesMatchByteForByteAndTheSameRecordsGiveTheSameBytes) {
    struct Row {
        const char* name;
        const char* settings; // SQL run before the generation
        const char* golden;   // folder under golden/
    };
    // The order of the rows matters. Both run on the same database, so the settings of the second
    // stay in force after it; a row that relies on the defaults has to come before one that
    // changes them.
    const Row rows[] = {
        {"defaults", "", "utf8"},
        {"latin1 and dotted dates",
         "UPDATE NM_SAPCF SET COD_TEXT = 'ISO-8859-1', FMT_FECH = 'dd.mm.yyyy', WAERS = 'USD', "
         "BLART = 'SA' WHERE COD_EMPR = 1",
         "latin1"},
    };
    // Inserted once, before the loop, so that both formats are generated from the very same
    // records.
    InsertRecords(server->database(), 1, "2024-03-31 00:00:00", goldenRows());
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        server->execute(row.settings);
        const Caller first = signIn();
        const ProcesarOutcome outcome = procesar(first, OleDate(2024, 3, 31));
        ASSERT_EQ(outcome.result, 0) << outcome.text;
        ASSERT_EQ(outcome.output.size(), 3u);
        // Eight rows make three documents: 100 of 31 March with four rows, 7 with two and 100 of
        // 15 March with two. The zero row is left out of the line count, which gives 7 lines and 1
        // in zero.
        EXPECT_EQ(outcome.output[0], "3 documentos, 7 líneas, 0 rechazados, 1 en cero");
        const std::string session = std::to_string(first.session);
        // The name is made of the company, the process date as yyyymmdd and the session, so two
        // sessions never aim at the same file for one date.
        EXPECT_EQ(outcome.output[1],
                  (server->output() / ("SAPCAB_1_20240331_" + session + ".txt")).string());
        EXPECT_EQ(outcome.output[2],
                  (server->output() / ("SAPDET_1_20240331_" + session + ".txt")).string());
        expectGolden(outcome.output[1], kGolden / row.golden / "SAPCAB.txt");
        expectGolden(outcome.output[2], kGolden / row.golden / "SAPDET.txt");
        EXPECT_TRUE(errorLines(first).empty());

        // A second session must produce other names but equal bytes. This would fail if the
        // session number, the time of the run or an unstable order of lines got into the contents.
        const Caller second = signIn();
        const ProcesarOutcome again = procesar(second, OleDate(2024, 3, 31));
        ASSERT_EQ(again.result, 0) << again.text;
        EXPECT_NE(fileNameOf(again.output[1]), fileNameOf(outcome.output[1]));
        EXPECT_EQ(ReadBytes(again.output[1]), ReadBytes(outcome.output[1]));
        EXPECT_EQ(ReadBytes(again.output[2]), ReadBytes(outcome.output[2]));
    }
}

// The columns are found whatever the query calls them, in any case, and when it brings one
// twice.
TEST_F(GenerationTest, AQuerySpellingItsColumnsItsOwnWayGivesTheSameFiles) {
    const std::string where = " FROM NM_SAPMC WHERE COD_EMPR = :P_COD_EMPR AND FEC_PROC = "
                              ":P_FEC_PROC";
    // PostgreSQL folds unquoted names to lower case and keeps quoted ones as written, so the first
    // query returns names in lower, upper and mixed case at once. The second brings OBS_ERVA twice
    // and adds OTRA, a name that the records do not have; neither may disturb the result.
    const std::pair<const char*, std::string> queries[] = {
        {"names quoted in their own case",
         "SELECT FEC_DOCU, IDE_DOCU, COD_CONC AS \"Cod_Conc\", TIP_REGI AS \"TIP_REGI\", "
         "CLA_CONT, COD_CUEN AS \"cod_cuen\", COD_CCOS, COD_UNEG, TIP_CONT, TIP_MANO, NIT_TERC, "
         "VAL_TRAN AS \"Val_Tran\", NAT_TRAN, OBS_ERVA AS \"OBS_ERVA\", RMT_SAPM" +
             where},
        {"a column twice", "SELECT *, OBS_ERVA AS OBS_ERVA, COD_CUEN AS OTRA" + where},
    };
    InsertRecords(server->database(), 1, "2024-03-31 00:00:00", goldenRows());
    for (const auto& [name, query] : queries) {
        SCOPED_TRACE(name);
        const ProcesarOutcome outcome = procesar(signIn(), OleDate(2024, 3, 31), query);
        ASSERT_EQ(outcome.result, 0) << outcome.text;
        ASSERT_EQ(outcome.output.size(), 3u);
        expectGolden(outcome.output[1], kGolden / "utf8" / "SAPCAB.txt");
        expectGolden(outcome.output[2], kGolden / "utf8" / "SAPDET.txt");
    }
}

// Two documents of many lines written interleaved, each line of its own amount and text.
// An update of a row moves it to the end of PostgreSQL's heap, whose order the lines of a
// document would otherwise follow there, while SQLite keeps them in rowid order.
TEST_F(GenerationTest, TheSameRecordsGiveTheSameFilesOnSqliteAndPostgresAfterUpdates) {
    // Under PostgreSQL the fixture's own server is the PostgreSQL side of the comparison, and the
    // SQLite side is made below. On SQLite there would be nothing to compare with.
    if (!TestsOnPostgres())
        GTEST_SKIP() << "runs once, with the PostgreSQL cases";
    std::vector<RecordRow> rows = goldenRows();
    // Adds 160 rows, 80 for each of the documents 200 and 300. Debit and credit of a step share
    // the amount 1000 + line, so the documents balance, and the concept codes 1001 to 1040 and
    // 9001 to 9040 let the updates further down pick out single rows.
    for (int line = 1; line <= 40; ++line) {
        for (const int64_t document : {200, 300}) {
            RecordRow debit = DebitRow(document, 1000 + line);
            debit.conceptCode = 1000 + line;
            debit.remark = "Línea " + std::to_string(line);
            RecordRow credit = CreditRow(document, 1000 + line);
            credit.conceptCode = 9000 + line;
            credit.remark = "Contrapartida " + std::to_string(line);
            rows.push_back(debit);
            rows.push_back(credit);
        }
    }
    using Files = std::pair<std::string, std::string>;
    // The first line where two item files part, so that a failure shows the lines at fault.
    const auto firstDifference = [](const Files& a, const Files& b) {
        // Compares the first files of the pairs, the headers, if they differ, and the item files
        // otherwise.
        const std::string& x = a.first == b.first ? a.second : a.first;
        const std::string& y = a.first == b.first ? b.second : b.first;
        // The form of std::mismatch with four iterators stops at the end of the shorter text, so
        // one file being the beginning of the other is handled too. The distance is the length of
        // what they have in common.
        const size_t at = std::mismatch(x.begin(), x.end(), y.begin(), y.end()).first - x.begin();
        // Goes back from the difference to the start of its line. With "a\nbc" and "a\nbd" the
        // texts part at 3, the line break before it is at 1, so the line starts at 2 and the
        // message reads "bc | bd".
        const size_t line = x.rfind('\n', at) == std::string::npos ? 0 : x.rfind('\n', at) + 1;
        // The second text can end before that start: with "a\n" and "a" they part at 1, the line
        // start becomes 2, and substr(2) on a text of length 1 would throw. The minimum turns that
        // into an empty piece.
        return x.substr(line, 80) + " | " + y.substr(std::min(line, y.size()), 80);
    };
    // Runs on whichever server the fixture holds at the moment, so exchanging the server changes
    // the database. Here EXPECT is followed by an explicit return because a failed ASSERT returns
    // without a value, which a lambda returning Files cannot do.
    const auto filesOf = [this](const char* database) {
        SCOPED_TRACE(database);
        const ProcesarOutcome outcome = procesar(signIn(), OleDate(2024, 3, 31));
        EXPECT_EQ(outcome.result, 0) << outcome.text;
        EXPECT_EQ(outcome.output.size(), 3u);
        if (outcome.output.size() < 3)
            return Files();
        return Files(ReadBytes(outcome.output[1]), ReadBytes(outcome.output[2]));
    };

    // The PostgreSQL server is set aside alive, not destroyed, because its turn comes after the
    // SQLite run.
    auto onPostgres = std::exchange(
        server, std::make_unique<ServerFixture>(Transport::InProcess, TestDatabase::Sqlite));
    // SetUp ran for the first server and not for this one, so the restart is what gives it the
    // generation.
    restartWith({});
    InsertRecords(server->database(), 1, "2024-03-31 00:00:00", rows);
    const auto onSqlite = filesOf("SQLite");
    // filesOf returns empty texts when a run fails, and two failed runs would compare as equal.
    // This check rules that out before the comparisons.
    ASSERT_FALSE(onSqlite.second.empty());
    EXPECT_NE(onSqlite.second.find("Contrapartida 40"), std::string::npos);

    // This destroys the SQLite server. Its files were already read into strings, so the comparison
    // does not depend on its folder.
    server = std::move(onPostgres);
    InsertRecords(server->database(), 1, "2024-03-31 00:00:00", rows);
    const Files before = filesOf("PostgreSQL");
    EXPECT_TRUE(before == onSqlite) << firstDifference(before, onSqlite);
    // In document 200 this rewrites the debits 1001 to 1009 and the credits 9001 to 9003 and
    // leaves the others in place, so the stored order inside the document no longer matches the
    // order of insertion.
    server->execute("UPDATE NM_SAPMC SET ACT_ESTA = 'M' WHERE IDE_DOCU IN (100, 200) AND "
                    "(COD_CONC < 1010 OR COD_CONC IN (9001, 9002, 9003))");
    // Assigning a column to itself changes no value, but PostgreSQL still writes a new version of
    // the row. That is enough to move it, this time in document 300 as well.
    server->execute("UPDATE NM_SAPMC SET OBS_ERVA = OBS_ERVA WHERE COD_CONC IN (1001, 9001)");
    const Files after = filesOf("PostgreSQL after updates");
    EXPECT_TRUE(after == onSqlite) << firstDifference(after, onSqlite);
}

// A database made before the records had their line numbers: the schema numbers them in
// the order they were written, and the files come out as before.
TEST_F(GenerationTest, RecordsOfADatabaseMadeBeforeTheirLineNumbersKeepTheirOrder) {
    {
        auto db = OpenDatabase(server->database().string());
        // Selecting with a condition that is false copies the listed columns without rows, and
        // RMT_SAPM is not among them, which gives the table its older shape. The demo records go
        // with the dropped table. The inner block closes this connection before the next step uses
        // the database.
        db->executeScript("ALTER TABLE NM_SAPMC RENAME TO NM_SAPMC_NEW; CREATE TABLE NM_SAPMC AS "
                          "SELECT COD_EMPR, FEC_PROC, FEC_DOCU, IDE_DOCU, COD_CONC, TIP_REGI, "
                          "CLA_CONT, MAN_SCME, COD_CUEN, COD_CCOS, COD_UNEG, TIP_CONT, TIP_MANO, "
                          "NIT_TERC, VAL_TRAN, NAT_TRAN, OBS_ERVA, ACT_USUA, ACT_HORA, ACT_ESTA "
                          "FROM NM_SAPMC_NEW WHERE 1 = 0; DROP TABLE NM_SAPMC_NEW");
    }
    InsertRecords(server->database(), 1, "2024-03-31 00:00:00", goldenRows());
    {
        auto db = OpenDatabase(server->database().string());
        CreateSchema(*db);
        // Numbering must happen once. If a second call numbered the rows again, or failed because
        // the column exists, each later start on the same database would be at risk.
        CreateSchema(*db); // once numbered, left as it is
    }
    // COUNT(DISTINCT) skips nulls and merges repeats, so 8 means that each of the eight golden
    // rows got a number of its own.
    EXPECT_EQ(server->count("SELECT COUNT(DISTINCT RMT_SAPM) FROM NM_SAPMC"), 8);
    // Rows added after the upgrade must be numbered too, and above the old ones, or they would
    // sort in among earlier lines. Two rows are inserted, so the count that follows must be 2.
    InsertRecords(server->database(), 1, "2024-03-31 00:00:00",
                  {DebitRow(500, 10), CreditRow(500, 10)});
    EXPECT_EQ(server->count("SELECT COUNT(*) FROM NM_SAPMC WHERE IDE_DOCU = 500 AND RMT_SAPM > "
                            "(SELECT MAX(RMT_SAPM) FROM NM_SAPMC WHERE IDE_DOCU <> 500)"),
              2);
    // Document 500 balances, so it would be written as a fourth document and the golden files
    // would not match.
    server->execute("DELETE FROM NM_SAPMC WHERE IDE_DOCU = 500");
    const ProcesarOutcome outcome = procesar(signIn(), OleDate(2024, 3, 31));
    ASSERT_EQ(outcome.result, 0) << outcome.text;
    ASSERT_EQ(outcome.output.size(), 3u);
    expectGolden(outcome.output[1], kGolden / "utf8" / "SAPCAB.txt");
    expectGolden(outcome.output[2], kGolden / "utf8" / "SAPDET.txt");
}

TEST_F(GenerationTest, EachCheckRejectsItsDocumentWithItsLineAndKeepsTheOthers) {
    struct Row {
        const char* name;
        int64_t document;
        std::vector<RecordRow> records;
        std::string line; // "" for a document that passes
    };
    // Takes the row by value and returns the changed copy, so that a table entry can state just
    // the one field that departs from a valid row.
    auto with = [](RecordRow row, auto change) {
        change(row);
        return row;
    };
    // Each faulty document is otherwise sound, so it draws a single message. Document 203, for
    // example, has debits of 100 and 100 against a credit of 200 and fails by its key alone. Line
    // numbers count from 1 within the document, in the order of insertion. Document 211 shows
    // rounding before adding: 0.005 twice gives 0.01 + 0.01 = 0.02 against 0.01. The difference is
    // printed without a sign, as 212 shows with 90.00 against 100.50.
    const std::vector<Row> rows = {
        {"balanced", 201, {DebitRow(201, 10), CreditRow(201, 10)}, ""},
        {"unbalanced",
         202,
         {DebitRow(202, 100), CreditRow(202, 90)},
         "Documento 202 del 30/04/2024: no cuadra (débitos 100.00, créditos 90.00, diferencia "
         "10.00)."},
        {"credit key on a debit",
         203,
         {DebitRow(203, 100), with(DebitRow(203, 100), [](RecordRow& r) { r.key = "50"; }),
          CreditRow(203, 200)},
         "Documento 203 del 30/04/2024, línea 2: la clave 50 no corresponde a la naturaleza D."},
        {"unknown key",
         204,
         {with(DebitRow(204, 5), [](RecordRow& r) { r.key = "45"; }), CreditRow(204, 5)},
         "Documento 204 del 30/04/2024, línea 1: la clave 45 no corresponde a la naturaleza D."},
        {"empty account",
         205,
         {DebitRow(205, 5), with(CreditRow(205, 5), [](RecordRow& r) { r.account.clear(); })},
         "Documento 205 del 30/04/2024, línea 2: la cuenta está vacía."},
        {"account too long",
         206,
         {with(DebitRow(206, 5), [](RecordRow& r) { r.account = "51050601001"; }),
          CreditRow(206, 5)},
         "Documento 206 del 30/04/2024, línea 1: la cuenta 51050601001 tiene más de 10 "
         "caracteres."},
        {"expense without cost centre",
         207,
         {with(DebitRow(207, 5), [](RecordRow& r) { r.costCentre.clear(); }), CreditRow(207, 5)},
         "Documento 207 del 30/04/2024, línea 1: la cuenta 51050601 exige centro de costo."},
        {"cost centre too long",
         208,
         {with(DebitRow(208, 5), [](RecordRow& r) { r.costCentre = "21010010001"; }),
          CreditRow(208, 5)},
         "Documento 208 del 30/04/2024, línea 1: el centro de costo 21010010001 tiene más de 10 "
         "caracteres."},
        {"no amount",
         209,
         {DebitRow(209, 5), with(CreditRow(209, 5), [](RecordRow& r) { r.amount.reset(); })},
         "Documento 209 del 30/04/2024, línea 2: el valor está vacío, no es un número o pasa del "
         "máximo."},
        {"zero and negative amounts",
         210,
         {DebitRow(210, 50), DebitRow(210, 0), DebitRow(210, -20), CreditRow(210, 30)},
         ""},
        {"rounding decides the balance",
         211,
         {DebitRow(211, 0.005), DebitRow(211, 0.005), CreditRow(211, 0.01)},
         "Documento 211 del 30/04/2024: no cuadra (débitos 0.02, créditos 0.01, diferencia 0.01)."},
        {"more credits than debits",
         212,
         {DebitRow(212, 90), CreditRow(212, 100.5)},
         "Documento 212 del 30/04/2024: no cuadra (débitos 90.00, créditos 100.50, diferencia "
         "10.50)."},
    };
    std::vector<RecordRow> records;
    for (const Row& row : rows)
        records.insert(records.end(), row.records.begin(), row.records.end());
    // The messages and the keys show the document's date, so the rows get the date that the
    // expected texts name.
    for (RecordRow& r : records)
        r.documentDate = "2024-04-30 00:00:00";
    InsertRecords(server->database(), 1, "2024-04-30 00:00:00", records);

    const Caller caller = signIn();
    const ProcesarOutcome outcome = procesar(caller, OleDate(2024, 4, 30));
    // Result 1 means that files were written but documents were left out of them. A run without
    // rejections gives 0, and one that writes nothing gives 2.
    EXPECT_EQ(outcome.result, 1);
    // Documents 201 and 210 pass. The first has two lines; the second has four rows, of which the
    // zero one is not counted as a line, so 2 + 3 = 5. The row of -20 does count as a line.
    EXPECT_EQ(outcome.output.at(0), "2 documentos, 5 líneas, 10 rechazados, 1 en cero");
    const auto headers = ReadTable(outcome.output.at(1));
    std::vector<std::string> lines = errorLines(caller);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The first field of a header row is the company, the date, the document number and a part
        // number, which is 01 for a document that was not split.
        const std::string key = "1-20240430-" + std::to_string(row.document) + "-01";
        const bool written = std::any_of(headers.begin(), headers.end(),
                                         [&](const auto& fields) { return fields[0] == key; });
        EXPECT_EQ(written, row.line.empty());
        // For a document that passes, row.line is empty and this text is just the bold number,
        // which no logged line equals. The two checks therefore work in both directions: written
        // and not logged, or logged and not written.
        const std::string expected = "<b>" + std::to_string(row.document) + "</b>  " + row.line;
        const bool logged = std::find(lines.begin(), lines.end(), expected) != lines.end();
        EXPECT_EQ(logged, !row.line.empty());
    }
    // The loop looks for expected lines only. The count catches a line too many, such as a second
    // message for one document.
    EXPECT_EQ(lines.size(), 10u);
}

// A document of `items` lines: the first half debits of 100.00, then credits of 100.00,
// the last credit taking what is left so the document balances.
std::vector<RecordRow> largeDocument(int64_t document, int items) {
    // With an odd number the debits get the extra row: 999 items are 500 debits and 499 credits,
    // 498 of them of 100 and the last of 100 * (500 - 499 + 1) = 200, so both sides come to 50000.
    // With an even number the last credit is 100 too. It takes at least two items to balance, as
    // one item gives a debit alone.
    std::vector<RecordRow> rows;
    const int debits = (items + 1) / 2;
    for (int i = 0; i < debits; ++i)
        rows.push_back(DebitRow(document, 100));
    const int credits = items - debits;
    for (int i = 0; i < credits; ++i)
        rows.push_back(CreditRow(document, i + 1 < credits ? 100 : 100.0 * (debits - credits + 1)));
    return rows;
}

// Rounds because a decimal amount is seldom exact in binary: 0.29 * 100 comes out slightly under
// 29, and cutting it would give 28. std::stod throws on text that is not a number, which ends the
// test as a failure.
int64_t centsOf(const std::string& amount) {
    return std::llround(std::stod(amount) * 100);
}

// The grouping and the key written in the files use one value: the document's number and
// the date of FEC_DOCU; a number with a fraction is refused, never cut into another one.
TEST_F(GenerationTest, ADocumentIsItsWholeNumberAndItsDate) {
    if (TestsOnPostgres())
        GTEST_SKIP() << "an INTEGER column of PostgreSQL holds no fraction";
    // Document 4037 is a placeholder whose number is changed by SQL below. The list of dates that
    // follows runs parallel to these seven rows, so a row added here needs a date there.
    std::vector<RecordRow> records = {DebitRow(403, 10),  CreditRow(403, 10), DebitRow(4037, 7),
                                      CreditRow(4037, 7), DebitRow(500, 5),   CreditRow(500, 3),
                                      CreditRow(500, 2)};
    // The last three belong to document 500 and differ in the time alone: midnight, ten o'clock
    // and no time at all. They must still form one document, in which 5 = 3 + 2 balances.
    const char* dates[] = {"2024-04-30 00:00:00", "2024-04-30 00:00:00", "2024-04-30 00:00:00",
                           "2024-04-30 00:00:00", "2024-04-30 00:00:00", "2024-04-30 10:00:00",
                           "2024-04-30"};
    for (size_t i = 0; i < records.size(); ++i)
        records[i].documentDate = dates[i];
    InsertRecords(server->database(), 1, "2024-04-30 00:00:00", records);
    // RecordRow holds whole numbers, so the fraction has to be put in with SQL. Cut to 403, these
    // two rows would join the real document 403 and still balance, and the mistake would go unseen
    // without the checks below.
    server->execute("UPDATE NM_SAPMC SET IDE_DOCU = 403.7 WHERE IDE_DOCU = 4037");

    const Caller caller = signIn();
    const ProcesarOutcome outcome = procesar(caller, OleDate(2024, 4, 30));
    EXPECT_EQ(outcome.result, 1) << outcome.text;
    const auto headers = ReadTable(outcome.output.at(1));
    ASSERT_EQ(headers.size(), 3u); // field names, 403, 500
    EXPECT_EQ(headers[1][0], "1-20240430-403-01");
    // Field 9 of a header row is the number of lines. A 4 here would mean that the rows of 403.7
    // had been merged into 403, and a number under 3 for document 500 would mean that the time of
    // day had split it.
    EXPECT_EQ(headers[1][9], "2");
    EXPECT_EQ(headers[2][0], "1-20240430-500-01");
    EXPECT_EQ(headers[2][9], "3");
    EXPECT_EQ(errorLines(caller),
              std::vector<std::string>{"<b>403.7</b>  Documento 403.7 del 30/04/2024: el número de "
                                       "documento no es un número entero."});
}

// A code that a file could only hold changed is refused: a changed code posts elsewhere.
TEST_F(GenerationTest, ACodeThatCannotBeWrittenAsItStandsRejectsItsDocument) {
    if (TestsOnPostgres())
        GTEST_SKIP() << "PostgreSQL stores no text longer than its column";
    // Document 603 depends on this setting: the euro sign can be written in UTF-8 but not in
    // ISO-8859-1.
    server->execute("UPDATE NM_SAPCF SET COD_TEXT = 'ISO-8859-1' WHERE COD_EMPR = 1");
    auto with = [](RecordRow row, auto change) {
        change(row);
        return row;
    };
    std::vector<RecordRow> records = {
        with(DebitRow(601, 5), [](RecordRow& r) { r.account = "5105\t0601"; }),   CreditRow(601, 5),
        with(DebitRow(602, 5), [](RecordRow& r) { r.costCentre = "21\n01"; }),    CreditRow(602, 5),
        with(DebitRow(603, 5), [](RecordRow& r) { r.account = "5105060€"; }),     CreditRow(603, 5),
        with(DebitRow(604, 5), [](RecordRow& r) { r.businessUnit = " 0202\t"; }), CreditRow(604, 5),
        with(DebitRow(605, 5), [](RecordRow& r) { r.remark = "N\xF3mina"; }),     CreditRow(605, 5),
    };
    for (RecordRow& r : records)
        r.documentDate = "2024-04-30 00:00:00";
    InsertRecords(server->database(), 1, "2024-04-30 00:00:00", records);

    const Caller caller = signIn();
    const ProcesarOutcome outcome = procesar(caller, OleDate(2024, 4, 30));
    EXPECT_EQ(outcome.result, 1) << outcome.text;
    const auto headers = ReadTable(outcome.output.at(1));
    ASSERT_EQ(headers.size(), 2u); // only 604: the blanks around a code are trimmed as ever
    EXPECT_EQ(headers[1][0], "1-20240430-604-01");
    const std::string at = " del 30/04/2024, línea 1: la columna ";
    EXPECT_EQ(errorLines(caller),
              (std::vector<std::string>{
                  "<b>601</b>  Documento 601" + at + "COD_CUEN tiene un carácter de control.",
                  "<b>602</b>  Documento 602" + at + "COD_CCOS tiene un carácter de control.",
                  "<b>603</b>  Documento 603" + at +
                      "COD_CUEN tiene un carácter que ISO-8859-1 no puede escribir.",
                  "<b>605</b>  Documento 605" + at + "OBS_ERVA tiene bytes que no son UTF-8."}));
}

TEST_F(GenerationTest, SplitAt999BalancesEveryPart) {
    struct Row {
        const char* name;
        int items;
        std::vector<size_t> partLines; // empty: refused for want of a clearing account
        bool clearingAccount = true;
    };
    // A part holds at most 999 lines, and a document that has to be split gives up one line in
    // each part to the clearing account, which leaves 998 of its own. So 1000 items make 998 + 1
    // and 2 + 1 lines, 1996 make 998 + 1 twice, and 1997 leave one item for a third part of 2
    // lines. A document of 999 fits whole and gets no clearing line.
    const Row rows[] = {
        {"999 items fit", 999, {999}},
        {"1000 items", 1000, {999, 3}},
        {"1996 items", 1996, {999, 999}},
        {"1997 items", 1997, {999, 999, 2}},
        {"no clearing account", 1000, {}, false},
    };
    int64_t document = 300;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ++document;
        // Emptying the records leaves each round with one document. The clearing account is
        // written in both cases, because the value set by an earlier row would otherwise still be
        // there.
        server->execute("DELETE FROM NM_SAPMC; UPDATE NM_SAPCF SET CTA_COMP = " +
                        std::string(row.clearingAccount ? "'29059501'" : "NULL"));
        InsertRecords(server->database(), 1, "2024-03-31 00:00:00",
                      largeDocument(document, row.items));
        const Caller caller = signIn();
        const ProcesarOutcome outcome = procesar(caller, OleDate(2024, 3, 31));
        if (row.partLines.empty()) { // its only document is refused: nothing is written
            // Since the one document is refused, the log gets two lines: the document's own and
            // then the one saying that no document passed.
            EXPECT_EQ(outcome.result, 2);
            EXPECT_EQ(errorLines(caller),
                      (std::vector<std::string>{"<b>" + std::to_string(document) +
                                                    "</b>  Documento " + std::to_string(document) +
                                                    " del 31/03/2024: más de 999 líneas y no hay "
                                                    "cuenta de compensación.",
                                                "Ningún documento pasó las validaciones: 1 "
                                                "rechazados."}));
            continue;
        }
        ASSERT_EQ(outcome.result, 0) << outcome.text;
        const auto headers = ReadTable(outcome.output.at(1));
        const auto items = ReadTable(outcome.output.at(2));
        // The first row of each file holds the field names, hence one row more than there are
        // parts.
        ASSERT_EQ(headers.size(), row.partLines.size() + 1);
        // Starts after the row of field names and runs on through the parts without being reset,
        // so that it ends at the size of the table only if there are no stray lines after the last
        // part.
        size_t itemRow = 1;
        for (size_t p = 0; p < row.partLines.size(); ++p) {
            const auto& header = headers[p + 1];
            const std::string key =
                "1-20240331-" + std::to_string(document) + "-0" + std::to_string(p + 1);
            EXPECT_EQ(header[0], key);
            EXPECT_EQ(header[9], std::to_string(row.partLines[p]));
            EXPECT_EQ(header[10], header[11]);
            // Added up separately for each part, because each must balance by itself. With 1000
            // items the first part holds 500 debits and 498 credits, so its clearing line is a
            // credit of 200; the second holds the two credits left and needs a debit of 200. Key
            // 40 counts as the debit side and any other key as the credit side.
            int64_t debits = 0, credits = 0;
            for (size_t line = 1; line <= row.partLines[p]; ++line, ++itemRow) {
                const auto& item = items.at(itemRow);
                EXPECT_EQ(item[0], key);
                // Line numbers begin again at 1 in each part.
                EXPECT_EQ(std::stoul(item[1]), line);
                (item[2] == "40" ? debits : credits) += centsOf(item[4]);
            }
            EXPECT_EQ(debits, credits);
            EXPECT_EQ(debits, centsOf(header[10]));
            if (row.partLines.size() > 1) {
                EXPECT_EQ(items[itemRow - 1][3], "29059501") << "a split part ends balanced";
            }
        }
        EXPECT_EQ(itemRow, items.size());
    }
}

TEST_F(GenerationTest, NothingGeneratedGivesResultTwoWithTheReasonAsItsErrorLine) {
    struct Row {
        const char* name;
        std::string query;
        double date;
        std::string setUp; // SQL run before
        std::string reason;
        bool breakOutputFolder = false;
    };
    // The demo database has records for this date, so in the cases that use it the reason comes
    // from the query, the settings or the folder and not from a day without data.
    const double january = OleDate(2024, 1, 31);
    const std::vector<Row> rows = {
        {"no records that day", kClientQuery, OleDate(2023, 12, 31), "",
         "La consulta no trajo registros de interfaz de la empresa 1 para el 31/12/2023."},
        {"another company's records are out of reach",
         "SELECT * FROM NM_SAPMC WHERE COD_EMPR = 2 AND FEC_PROC = :P_FEC_PROC", january, "",
         "La consulta no trajo registros de interfaz de la empresa 1 para el 31/01/2024."},
        {"another table", "SELECT * FROM GN_USUAR", january, "",
         "No se generó la interfaz: Consulta denegada: la tabla GN_USUAR no está disponible para "
         "este proveedor"},
        {"a statement that writes", "DELETE FROM NM_SAPMC", january, "",
         "No se generó la interfaz: Consulta denegada: el texto de la consulta debe empezar por "
         "SELECT"},
        {"a parameter the server does not know",
         "SELECT * FROM NM_SAPMC WHERE COD_EMPR = :P_COD_EMPR AND IDE_DOCU = :P_DOCUMENTO", january,
         "",
         "No se generó la interfaz: La consulta usa el parámetro :P_DOCUMENTO, que la generación "
         "no conoce (solo P_COD_EMPR y P_FEC_PROC)"},
        {"no SAP settings", kClientQuery, january, "DELETE FROM NM_SAPCF WHERE COD_EMPR = 1",
         "La empresa 1 no tiene configuración SAP (NM_SAPCF): no se puede generar la interfaz."},
        {"unusable SAP settings", kClientQuery, january,
         "UPDATE NM_SAPCF SET COD_TEXT = 'EBCDIC' WHERE COD_EMPR = 1",
         "No se generó la interfaz: La configuración SAP de la empresa 1 no se puede usar: el "
         "valor de COD_TEXT en NM_SAPCF no es válido"},
        {"the output folder takes no files", kClientQuery, january, "", "", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Called again by hand to get a fresh server for each case: one case deletes the settings,
        // another spoils them and the last destroys the output folder, and none of that may reach
        // the case after it.
        SetUp();
        server->execute(row.setUp);
        if (row.breakOutputFolder) {
            // A plain file in place of the folder makes creating files inside it fail, and unlike
            // removed permissions this also holds for a privileged user.
            std::filesystem::remove_all(server->output());
            std::ofstream(server->output()) << "no soy una carpeta";
        }
        const Caller caller = signIn();
        const ProcesarOutcome outcome = procesar(caller, row.date, row.query);
        EXPECT_EQ(outcome.result, 2);
        ASSERT_EQ(outcome.output.size(), 3u);
        EXPECT_EQ(outcome.output[1] + outcome.output[2], "") << "no file";
        const std::vector<std::string> lines = errorLines(caller);
        ASSERT_EQ(lines.size(), 1u);
        // The reason reaches the user in two ways, as the summary of the reply and as a line of
        // the log, and both must carry the same text.
        EXPECT_EQ(lines[0], outcome.output[0]);
        // The end of this message varies with the path and the system, so only its beginning is
        // compared. The round stops here because there is no folder left to list.
        if (row.breakOutputFolder) {
            EXPECT_EQ(lines[0].rfind("No se generó la interfaz: No se puede crear un archivo en la "
                                     "carpeta de salida ",
                                     0),
                      0u)
                << lines[0];
            continue;
        }
        EXPECT_EQ(lines[0], row.reason);
        EXPECT_TRUE(FolderEntries(server->output()).empty());
    }
}

TEST_F(GenerationTest, ARunWhoseEveryDocumentIsRejectedWritesNoFile) {
    std::vector<RecordRow> records = {DebitRow(301, 100), CreditRow(301, 90), DebitRow(302, 5),
                                      CreditRow(302, 6)};
    for (RecordRow& r : records)
        r.documentDate = "2024-04-30 00:00:00";
    InsertRecords(server->database(), 1, "2024-04-30 00:00:00", records);

    const Caller caller = signIn();
    const ProcesarOutcome outcome = procesar(caller, OleDate(2024, 4, 30));
    EXPECT_EQ(outcome.result, 2);
    const std::string reason = "Ningún documento pasó las validaciones: 2 rechazados.";
    EXPECT_EQ(outcome.output, (std::vector<std::string>{reason, "", ""}));
    // The totals come even though no file was written: no documents, no lines, and the two
    // rejected ones counted. Amounts of rejected documents do not enter the sums.
    EXPECT_EQ(outcome.totals, (ReplyTotals{0, 0, 2, 0, 0}));
    const std::vector<std::string> lines = errorLines(caller);
    // One line for each rejected document, in document order, and then the reason for the whole
    // run as the last.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].rfind("<b>301</b>  Documento 301 del 30/04/2024: no cuadra", 0), 0u);
    EXPECT_EQ(lines[1].rfind("<b>302</b>  Documento 302 del 30/04/2024: no cuadra", 0), 0u);
    EXPECT_EQ(lines[2], reason);
    EXPECT_TRUE(FolderEntries(server->output()).empty());
    // The registry ends at every record read, as a run that wrote its files does.
    EXPECT_EQ(server->count("SELECT NRO_REGI FROM GN_RGPRO WHERE COD_EMPR = 1 AND RMT_IPRO = " +
                            std::to_string(caller.session)),
              4);
}

// The server removes its own copies once the client has them: only files the run of the
// caller's session wrote, only under the output folder.
TEST_F(GenerationTest, DeleteFileRemovesOnlyTheCallersOwnOutputs) {
    // The demo records of this date generate without rejections, so both files exist and belong to
    // this session.
    const Caller ana = signIn("ANA");
    const ProcesarOutcome outcome = procesar(ana, OleDate(2024, 2, 29));
    ASSERT_EQ(outcome.result, 0) << outcome.text;
    const auto logged = [&](const std::string& start) {
        const auto lines = server->logLines();
        return std::count_if(lines.begin(), lines.end(),
                             [&](const std::string& line) { return line.rfind(start, 0) == 0; });
    };
    EXPECT_EQ(logged("Procesar terminó result=0 company=1 session=" + std::to_string(ana.session) +
                     " user=ANA"),
              1); // every run's end is in the server's log
    const std::string header = outcome.output.at(1);
    const std::string items = outcome.output.at(2);
    // A file in the right folder that no run wrote, to show that being in the output folder is not
    // enough to be deletable.
    std::ofstream(server->output() / "a_mano.txt") << "nadie lo generó";

    // DeleteFile goes through the Generic call, as an array of the operation's name and the path.
    // The reply has 0 and an empty array on success, or 1 and the message as the first element, so
    // the pair returned here is the code and the message.
    auto remove = [&](const Caller& caller, const std::string& path) {
        const InvokeOutcome reply = server->invoke(
            caller.token, "Generic", {Array({Text("DeleteFile"), Text(path)}), wire::Value()});
        EXPECT_TRUE(reply.status.ok()) << reply.status.error_message();
        const auto& elements = reply.argument(1).array().elements();
        return std::make_pair(reply.result(),
                              elements.empty() ? std::string() : TextOf(elements[0]));
    };
    const Caller luis = signIn("LUIS"); // same company, another user's run
    // Refused as if there were no such file, so that a guess learns nothing.
    EXPECT_EQ(remove(luis, header), std::make_pair(1, "Archivo no encontrado: " + header));
    const Caller again = signIn("ANA"); // the same user (an administrator), another session
    EXPECT_EQ(remove(again, header), std::make_pair(1, "Archivo no encontrado: " + header));
    EXPECT_EQ(
        remove(ana, (server->output() / "a_mano.txt").string()),
        std::make_pair(1, "Archivo no encontrado: " + (server->output() / "a_mano.txt").string()));
    if (!TestsOnPostgres()) { // there the database is no file
        EXPECT_EQ(remove(ana, server->database().string()).second.rfind("Acceso denegado", 0), 0u);
    }
    // Checked after the refusals, since a call could answer with an error and still have removed
    // the file.
    EXPECT_TRUE(std::filesystem::exists(header));

    EXPECT_EQ(remove(ana, header), std::make_pair(0, std::string()));
    EXPECT_EQ(remove(ana, items), std::make_pair(0, std::string()));
    EXPECT_EQ(FolderEntries(server->output()), std::vector<std::string>{"a_mano.txt"});
    // Deleting twice is an error and not a silent success: the second call finds no file and gives
    // the same message as for a stranger's path.
    EXPECT_EQ(remove(ana, header).second, "Archivo no encontrado: " + header);
}

// A database that takes no more error lines (full, for one): the reason still reaches the
// client, in the reply.
TEST_F(GenerationTest, WhenErrorLinesCannotBeStoredTheReplyCarriesTheReason) {
    // Both triggers make each insert into GN_DLOGE fail. PostgreSQL needs a separate function for
    // the trigger to run, while SQLite takes the statement in the trigger itself.
    if (TestsOnPostgres())
        server->execute("CREATE FUNCTION lleno() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
                        "RAISE EXCEPTION 'database or disk is full'; END $$; "
                        "CREATE TRIGGER lleno BEFORE INSERT ON GN_DLOGE "
                        "FOR EACH ROW EXECUTE FUNCTION lleno()");
    else
        server->execute("CREATE TRIGGER lleno BEFORE INSERT ON GN_DLOGE BEGIN "
                        "SELECT RAISE(ABORT, 'database or disk is full'); END");
    const Caller caller = signIn();
    // There are no records for this date, so the run fails early and has one reason to log, which
    // is the line that cannot be stored.
    const ProcesarOutcome outcome = procesar(caller, OleDate(2023, 12, 31));
    EXPECT_EQ(outcome.result, 2);
    ASSERT_EQ(outcome.output.size(), 3u);
    // The reason comes first and the storage problem is added after it, so the client sees why the
    // run failed and also why its log is empty.
    EXPECT_EQ(outcome.output[0].rfind("La consulta no trajo registros de interfaz de la empresa 1 "
                                      "para el 31/12/2023. Las líneas de error no se pudieron "
                                      "guardar: ",
                                      0),
              0u)
        << outcome.output[0];
    EXPECT_NE(outcome.output[0].find("database or disk is full"), std::string::npos);
    EXPECT_TRUE(errorLines(caller).empty());
}

TEST_F(GenerationTest, AFailedRenameLeavesNoFileUnderAFinalName) {
    const Caller caller = signIn();
    // A folder where the item file should go makes its rename fail after the header's.
    const std::string itemName = "SAPDET_1_20240131_" + std::to_string(caller.session) + ".txt";
    // The session is known before the run, so the final name of the item file can be worked out
    // and occupied in advance.
    std::filesystem::create_directory(server->output() / itemName);
    std::ofstream(server->output() / itemName / "ocupado") << "x";
    const ProcesarOutcome outcome = procesar(caller, OleDate(2024, 1, 31));
    EXPECT_EQ(outcome.result, 2);
    // Just the folder made above is left: the header file, which had already received its final
    // name, was taken back, and no temporary file remains.
    EXPECT_EQ(FolderEntries(server->output()), std::vector<std::string>{itemName});
    // The journal recorded the run before the rename; it now says the run delivered nothing.
    EXPECT_EQ(server->count("SELECT COUNT(*) FROM NM_SAPCR"), 1);
    // The journal's row is kept and changed to result 2 without file names, so the journal does
    // not point to files that are gone.
    EXPECT_EQ(server->count("SELECT COUNT(*) FROM NM_SAPCR WHERE COD_RESU = 2 AND ARC_CABE IS "
                            "NULL AND ARC_DETA IS NULL"),
              1);
    const std::vector<std::string> lines = errorLines(caller);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().rfind("No se generó la interfaz: No se pudo dar su nombre final al "
                                 "archivo " +
                                     (server->output() / itemName).string() + ": ",
                                 0),
              0u)
        << lines.back();
}

TEST_F(GenerationTest, AKilledRunLeavesNoFileUnderAFinalName) {
    // Enough records that the item file is written out more than once before the kill.
    std::vector<RecordRow> rows;
    // Gives 100 documents of 200 lines, 20000 rows in all, each document balanced by
    // largeDocument.
    for (int document = 1; document <= 100; ++document) {
        auto lines = largeDocument(document, 200);
        rows.insert(rows.end(), lines.begin(), lines.end());
    }
    InsertRecords(server->database(), 1, "2024-03-31 00:00:00", rows);
    // The child process works on the same database and folder, so the server of this process lets
    // go of them first.
    server->stop();

    // Comes to 19000 of the 20000 rows: late enough for much of the item file to be on disk, which
    // is checked below, and early enough for the run to be unfinished.
    const std::string killAt = std::to_string(rows.size() - 1000);
    // These strings are kept in variables because argv stores pointers into them, and those have
    // to stay valid until the child is started.
    const std::string database = server->database().string();
    const std::string output = server->output().string();
    const char* child = QV_GENERATION_CHILD;
    // posix_spawn takes pointers to non-const characters, hence the casts, and reads the list up
    // to the null pointer at its end. By convention the first entry is the program itself.
    std::vector<char*> argv = {const_cast<char*>(child), const_cast<char*>(database.c_str()),
                               const_cast<char*>(output.c_str()), const_cast<char*>(killAt.c_str()),
                               nullptr};
    pid_t pid = 0;
    // Passing environ gives the child the same environment as this process.
    ASSERT_EQ(posix_spawn(&pid, child, nullptr, nullptr, argv.data(), environ), 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // A child that exits by itself, for instance because it could not open the database, would
    // leave no temporary files and make the later checks meaningless. The message then shows its
    // exit code.
    ASSERT_TRUE(WIFSIGNALED(status)) << "the child ended with " << WEXITSTATUS(status);
    // SIGKILL cannot be caught, so no destructor or handler of the child got to tidy up; what is
    // in the folder is what a sudden end leaves.
    EXPECT_EQ(WTERMSIG(status), SIGKILL);

    bool partialItems = false;
    for (const std::string& name : FolderEntries(server->output())) {
        // Files being written have a name that starts with a dot and get the final one by a rename
        // at the end. A name without the dot here would offer half a file as finished.
        EXPECT_EQ(name.front(), '.') << name << " is under a final name";
        // At least 1 MiB (1u << 20 is 1048576 bytes) of the item file must have reached the disk,
        // which shows that the kill came in the middle of writing and not before it.
        if (name.rfind(".SAPDET_", 0) == 0)
            partialItems = std::filesystem::file_size(server->output() / name) >= (1u << 20);
    }
    EXPECT_TRUE(partialItems) << "the kill should come while the item file is being written";

    // The next start removes what the killed run left, and only that: not the file another
    // server's run is writing in the same folder (it holds its lock).
    std::ofstream(server->output() / ".SAPCAB_nota.txt") << "no es de una corrida";
    // This object has to live until after the start below, because it holds the lock that marks
    // its file as in use.
    qv::AtomicFile live(server->output() / "SAPCAB_2_20240331_8.txt");
    std::ofstream(server->output() / "SAPCAB_9_20240331_9.txt") << "entregado";
    std::vector<std::string> logged;
    // Set before the start, because the clean-up and its log lines happen while the server starts.
    server->options().logSink = [&logged](const std::string& line) { logged.push_back(line); };
    server->start();
    // Three files stay: the locked one, the one whose name merely resembles a temporary file, and
    // the one already under a final name. FolderEntries sorts, so the names with a dot come first.
    EXPECT_EQ(FolderEntries(server->output()),
              (std::vector<std::string>{live.temporaryPath().filename().string(),
                                        ".SAPCAB_nota.txt", "SAPCAB_9_20240331_9.txt"}));
    // Two lines, one for the header file and one for the item file of the killed run.
    EXPECT_EQ(std::count_if(logged.begin(), logged.end(),
                            [](const std::string& line) {
                                return line.find(
                                           "un archivo temporal de una corrida interrumpida") !=
                                       std::string::npos;
                            }),
              2);
}

// The files hold the SAP user's first twelve characters; the journal keeps what was given,
// also on a database that holds a column to its declared length.
TEST_F(GenerationTest, ALongSapUserIsKeptWholeInTheJournal) {
    const Caller caller = signIn();
    // The name has 21 characters, so a journal that kept just the twelve of the files would hold
    // "USUARIO_SAP_" and the count below would be 0.
    const ProcesarOutcome outcome =
        procesar(caller, OleDate(2024, 2, 29), kClientQuery, "USUARIO_SAP_DE_VEINTE");
    ASSERT_EQ(outcome.result, 0) << outcome.text;
    EXPECT_EQ(
        server->count("SELECT COUNT(*) FROM NM_SAPCR WHERE USU_SAP = 'USUARIO_SAP_DE_VEINTE'"), 1);
}

TEST_F(GenerationTest, ProgressRowIsVisibleWhileTheRunGoesOnAndStaysAfterIt) {
    // Pairs what the run reported with what another connection could read in the database at that
    // moment.
    struct Seen {
        ProgressRow reported;
        std::vector<SqlValue> stored;
    };
    std::vector<Seen> seen;
    const std::string database = server->database().string();
    // Has no condition on the session, since the session does not exist until the sign-in after
    // the restart. The query at the end of the test adds it.
    const std::string registry = "SELECT COD_EMPL, NOM_EMPL, NUM_RGPR, NRO_REGI, DES_RGPR FROM "
                                 "GN_RGPRO WHERE COD_EMPR = 1 AND COD_PROG = 'QVorpane'";
    // The callback opens its own connection, so it sees just what the run has committed, the same
    // as a client asking for progress. With zero milliseconds the reports are frequent enough for
    // the checks below. The variables it refers to must outlive the runs of this server.
    restartWith({std::chrono::milliseconds(0), [&](const ProgressRow& row) {
                     auto db = OpenDatabase(database);
                     seen.push_back({row, QueryRow(*db, registry)});
                 }});
    const Caller caller = signIn();
    const ProcesarOutcome outcome = procesar(caller, OleDate(2024, 2, 29));
    ASSERT_EQ(outcome.result, 0) << outcome.text;

    ASSERT_GT(seen.size(), 10u);
    // Starts below zero so that a first report of 0 passes. Equal values are allowed, because the
    // step can change without further records being done.
    int64_t done = -1;
    for (const Seen& s : seen) {
        SCOPED_TRACE(s.reported.done);
        ASSERT_EQ(s.stored.size(), 5u) << "the row is committed when it is reported";
        // While no document is being worked on, the number is 0 and the stored name is empty.
        EXPECT_EQ(IntegerOf(s.stored[0]), s.reported.document);
        EXPECT_EQ(qv::server::TextOf(s.stored[1]),
                  s.reported.document ? "Documento " + std::to_string(s.reported.document) : "");
        EXPECT_EQ(IntegerOf(s.stored[2]), demo::kSecondDateRecords);
        EXPECT_EQ(IntegerOf(s.stored[3]), s.reported.done);
        EXPECT_EQ(qv::server::TextOf(s.stored[4]), s.reported.step);
        EXPECT_GE(s.reported.done, done);
        done = s.reported.done;
    }
    // The run begins by validating and ends by writing, with the count at the total. A count that
    // started again for the second step would break the rising order checked in the loop.
    EXPECT_EQ(seen.front().reported.step, kStepValidating);
    EXPECT_EQ(seen.back().reported.step, kStepWriting);
    EXPECT_EQ(seen.back().reported.done, demo::kSecondDateRecords);
    EXPECT_EQ(seen.back().reported.document, demo::kLargeDocumentId);

    auto db = OpenDatabase(database);
    // The row is still there after the run, now looked up by session and user, and shows the full
    // count.
    const auto after =
        QueryRow(*db, registry + " AND RMT_IPRO = " + std::to_string(caller.session) +
                          " AND COD_USUA = 'ANA'");
    ASSERT_EQ(after.size(), 5u);
    EXPECT_EQ(IntegerOf(after[3]), demo::kSecondDateRecords);
}

TEST_F(GenerationTest, DemoRunEndsWithErrorsAUserCanRead) {
    const Caller caller = signIn();
    const ProcesarOutcome outcome = procesar(caller, OleDate(2024, 1, 31));
    EXPECT_EQ(outcome.result, 1);
    EXPECT_EQ(outcome.output.at(0), "76 documentos, 1217 líneas, 3 rechazados, 1 en cero");
    const std::vector<std::string> lines = errorLines(caller);
    ASSERT_EQ(lines.size(), 3u);
    // The amounts depend on the demo data and are left out of the comparison; the other two
    // messages are compared whole.
    EXPECT_EQ(lines[0].rfind("<b>901</b>  Documento 901 del 31/01/2024: no cuadra (débitos ", 0),
              0u)
        << lines[0];
    EXPECT_EQ(lines[1], "<b>902</b>  Documento 902 del 31/01/2024, línea 3: la clave 50 no "
                        "corresponde a la naturaleza D.");
    EXPECT_EQ(lines[2], "<b>903</b>  Documento 903 del 31/01/2024, línea 1: la cuenta 51050601 "
                        "exige centro de costo.");
    const auto headers = ReadTable(outcome.output.at(1));
    // 76 documents and the row of field names. One header row for each document also means that
    // none of them was split.
    EXPECT_EQ(headers.size(), 77u);
    EXPECT_TRUE(std::any_of(headers.begin(), headers.end(),
                            [](const auto& fields) { return fields[0] == "1-20240131-904-01"; }));
}

// The journal's row of a session's run, as stored.
struct JournalRow {
    std::string kind;
    int64_t result = -1;
    std::string sapUser;
    std::optional<ReplyTotals> totals;
    std::vector<std::string> files; // name, SHA-256, name, SHA-256 (empty texts for null)
    std::string started, ended;
};

// Reads the runs of one company and session in the order of their journal numbers. The user is
// checked here for each row, so a wrong one fails the test that called this.
std::vector<JournalRow> journalRows(const std::filesystem::path& database, const Caller& caller) {
    auto db = OpenDatabase(database.string());
    auto query = db->prepare(
        "SELECT TIP_CORR, COD_RESU, USU_SAP, NRO_DOCU, NRO_LINE, NRO_RECH, TOT_DEBI, TOT_CRED, "
        "ARC_CABE, SHA_CABE, ARC_DETA, SHA_DETA, HOR_INIC, HOR_FINA, FEC_PROC, COD_USUA FROM "
        "NM_SAPCR WHERE COD_EMPR = ?1 AND RMT_IPRO = ?2 ORDER BY RMT_CORR");
    BindAll(*query, {int64_t{caller.company}, int64_t{caller.session}});
    std::vector<JournalRow> rows;
    while (query->step()) {
        JournalRow row;
        row.kind = qv::server::TextOf(query->column(0));
        row.result = IntegerOf(query->column(1));
        row.sapUser = qv::server::TextOf(query->column(2));
        // The first of the five totals decides for the others: when it is null, the run is taken
        // to have none.
        if (!IsNull(query->column(3)))
            row.totals = ReplyTotals{IntegerOf(query->column(3)), IntegerOf(query->column(4)),
                                     IntegerOf(query->column(5)), IntegerOf(query->column(6)),
                                     IntegerOf(query->column(7))};
        // Columns 8 to 11 are the header's name and digest and then the item file's, the order
        // that JournalRow::files promises.
        for (int c = 8; c < 12; ++c)
            row.files.push_back(qv::server::TextOf(query->column(c)));
        row.started = qv::server::TextOf(query->column(12));
        row.ended = qv::server::TextOf(query->column(13));
        EXPECT_EQ(qv::server::TextOf(query->column(15)), caller.user);
        rows.push_back(std::move(row));
    }
    return rows;
}

// The totals of the reply are the files' own sums, and the journal keeps them with the
// files' names and SHA-256, for a run with rejected documents and a clean one alike.
TEST_F(GenerationTest, TheTotalsAndTheJournalAreWhatTheFilesHold) {
    struct Row {
        const char* name;
        double date;
        int32_t result;
        int64_t rejected;
    };
    const Row rows[] = {
        {"faulty documents", OleDate(2024, 1, 31), 1, 3},
        {"clean", OleDate(2024, 2, 29), 0, 0},
        {"clean again, another session", OleDate(2024, 2, 29), 0, 0},
        {"files larger than a write of the buffer", OleDate(2024, 3, 31), 0, 0},
    };
    // Makes 20000 lines, so the totals and digests are also checked on files that are written in
    // several pieces.
    std::vector<RecordRow> large;
    for (int document = 1; document <= 100; ++document) {
        auto lines = largeDocument(document, 200);
        large.insert(large.end(), lines.begin(), lines.end());
    }
    InsertRecords(server->database(), 1, "2024-03-31 00:00:00", large);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const Caller caller = signIn();
        const ProcesarOutcome outcome = procesar(caller, row.date);
        ASSERT_EQ(outcome.result, row.result) << outcome.text;
        ASSERT_EQ(outcome.output.size(), 3u);
        // Rejected documents leave no trace in the files, so their number is handed in. The other
        // figures are counted from the files themselves, independently of what the server says.
        const ReplyTotals files = TotalsOfFiles(outcome.output[1], outcome.output[2], row.rejected);
        ASSERT_TRUE(outcome.totals);
        EXPECT_EQ(*outcome.totals, files);
        // Without this, a run that wrote no amounts would pass the next check with 0 equal to 0.
        EXPECT_GT(files.debitCents, 0);
        EXPECT_EQ(files.debitCents, files.creditCents);

        const std::vector<JournalRow> journal = journalRows(server->database(), caller);
        ASSERT_EQ(journal.size(), 1u);
        EXPECT_EQ(journal[0].kind, "G");
        EXPECT_EQ(journal[0].result, row.result);
        // The request sends "SAPNOMINA " with a blank at the end, as the fixture's default does;
        // the journal holds it trimmed.
        EXPECT_EQ(journal[0].sapUser, "SAPNOMINA");
        EXPECT_EQ(journal[0].totals, files);
        EXPECT_EQ(
            journal[0].files,
            (std::vector<std::string>{fileNameOf(outcome.output[1]), Sha256Of(outcome.output[1]),
                                      fileNameOf(outcome.output[2]), Sha256Of(outcome.output[2])}));
        EXPECT_LE(journal[0].started, journal[0].ended);
    }
    // Two runs of the same date in different sessions leave two rows: the later one does not
    // replace the earlier.
    EXPECT_EQ(server->count("SELECT COUNT(*) FROM NM_SAPCR WHERE FEC_PROC = '2024-02-29 00:00:00'"),
              2);
}

// A check runs the very checks of a generation and answers the same, but writes no file and
// leaves no progress row; the journal keeps it as a check.
TEST_F(GenerationTest, ACheckAnswersAsTheGenerationWouldAndWritesNothing) {
    // Debits of 100 against credits of 90, so the only document of this date is refused.
    std::vector<RecordRow> rejected = {DebitRow(301, 100), CreditRow(301, 90)};
    for (RecordRow& r : rejected)
        r.documentDate = "2024-04-30 00:00:00";
    InsertRecords(server->database(), 1, "2024-04-30 00:00:00", rejected);
    struct Row {
        const char* name;
        double date;
        int32_t result;
    };
    const Row rows[] = {
        {"faulty documents", OleDate(2024, 1, 31), 1},
        {"clean", OleDate(2024, 2, 29), 0},
        {"every document rejected", OleDate(2024, 4, 30), 2},
        {"no records", OleDate(2023, 12, 31), 2},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The check and the generation use separate sessions, so their error lines can be read
        // apart and compared.
        const Caller checker = signIn();
        const ProcesarOutcome check =
            procesar(checker, row.date, kClientQuery, "SAPNOMINA ", /*checkOnly=*/true);
        EXPECT_EQ(check.result, row.result) << check.text;
        // Holds in later rounds because the files of each generation are removed at the end of its
        // round.
        EXPECT_TRUE(FolderEntries(server->output()).empty());
        EXPECT_EQ(server->count("SELECT COUNT(*) FROM GN_RGPRO WHERE RMT_IPRO = " +
                                std::to_string(checker.session)),
                  0);

        const Caller generator = signIn();
        const ProcesarOutcome run = procesar(generator, row.date);
        EXPECT_EQ(check.result, run.result);
        EXPECT_EQ(check.output.at(0), run.output.at(0));
        EXPECT_EQ(check.totals, run.totals);
        EXPECT_EQ(errorLines(checker), errorLines(generator));
        // The paths are read only if the reply has them; a check leaves them empty.
        if (check.output.size() > 1) {
            EXPECT_EQ(check.output[1], "");
            EXPECT_EQ(check.output[2], "");
        }

        const std::vector<JournalRow> journal = journalRows(server->database(), checker);
        ASSERT_EQ(journal.size(), 1u);
        EXPECT_EQ(journal[0].kind, "V");
        EXPECT_EQ(journal[0].result, row.result);
        EXPECT_EQ(journal[0].totals, check.totals);
        // Four empty texts: neither file has a name or a digest in the journal.
        EXPECT_EQ(journal[0].files, std::vector<std::string>(4));
        for (const std::string& name : FolderEntries(server->output()))
            std::filesystem::remove(server->output() / name);
    }
}

// The question before a run: has this company and date been delivered? Only a generation
// whose pair its client reported delivered counts, the latest one (a run generated and never
// delivered neither asks nor blocks); only the caller's companies answer, and a delivery is
// taken only with the SHA-256 its run wrote.
TEST_F(GenerationTest, UltimaCorridaNamesTheLatestDeliveryOfTheCallersCompanies) {
    // A refusal comes back as an ordinary reply, with result 1 and the reason in argument 2, so
    // the call status is expected to be ok even when the question is turned down.
    const auto ask = [&](const Caller& caller, wire::Value input) {
        InvokeOutcome reply =
            server->invoke(caller.token, "UltimaCorrida", {std::move(input), Array({}), Text("")});
        EXPECT_TRUE(reply.status.ok()) << reply.status.error_message();
        return reply;
    };
    // Turns the answer into texts that can be compared. The date is the one part that changes from
    // run to run, so a fixed mark takes its place. An empty list means that nothing has been
    // delivered.
    const auto last = [&](const Caller& caller, int company, double date) {
        const InvokeOutcome reply = ask(caller, Array({Int(company), Date(date)}));
        EXPECT_EQ(reply.result(), 0) << reply.text(2);
        std::vector<std::string> found;
        for (const auto& element : reply.argument(1).array().elements())
            found.push_back(element.kind_case() == wire::Value::kDate ? "<date>" : TextOf(element));
        return found;
    };
    // Sends what a client reports after copying the files: "E" for delivered or "N" for failed,
    // with the names and digests from the run's reply. Passing itemsSha replaces the item file's
    // digest to imitate a copy with other contents. The result is 0 when the report is accepted.
    const auto report = [&](const Caller& caller, const ProcesarOutcome& run,
                            const std::string& state, const std::string& itemsSha = {}) {
        wire::DeliveryReport delivery;
        delivery.set_state(state);
        delivery.set_header(std::filesystem::path(run.output.at(1)).filename().string());
        delivery.set_header_sha256(run.headerSha256);
        delivery.set_items(std::filesystem::path(run.output.at(2)).filename().string());
        delivery.set_items_sha256(itemsSha.empty() ? run.itemsSha256 : itemsSha);
        delivery.set_folder("/srv/publico");
        wire::Value value;
        value.set_byte_array(delivery.SerializeAsString());
        return server->invoke(caller.token, "RegistrarEntrega", {value, Array({}), Text("")})
            .result();
    };
    const double january = OleDate(2024, 1, 31);
    const Caller ana = signIn();
    EXPECT_TRUE(last(ana, 1, january).empty());
    procesar(ana, january, kClientQuery, "SAPNOMINA ", /*checkOnly=*/true);
    EXPECT_TRUE(last(ana, 1, january).empty()) << "a check delivers nothing";

    // A session of its own, because the one of ana has already been used for a check and is kept
    // for asking.
    const Caller first = signIn();
    const ProcesarOutcome firstRun = procesar(first, january);
    ASSERT_EQ(firstRun.result, 1);
    EXPECT_TRUE(last(ana, 1, january).empty()) << "generated, not delivered";
    // 64 characters is the right length for a SHA-256 in hexadecimal, so this is refused for not
    // matching the run and not for its form. The one of 5000 after it is refused as too long.
    EXPECT_EQ(report(first, firstRun, "E", std::string(64, '0')), 1) << "other bytes";
    EXPECT_EQ(report(first, firstRun, "E", std::string(5000, '0')), 1) << "a field too long";
    EXPECT_TRUE(last(ana, 1, january).empty());
    EXPECT_EQ(report(first, firstRun, "E"), 0);
    const std::string session = std::to_string(first.session);
    // The order is the time, the session, the user, the SAP user, the result and the two file
    // names. The result is "1" because the demo records of January have rejected documents.
    const std::vector<std::string> delivered = {"<date>",
                                                session,
                                                "ANA",
                                                "SAPNOMINA",
                                                "1",
                                                "SAPCAB_1_20240131_" + session + ".txt",
                                                "SAPDET_1_20240131_" + session + ".txt"};
    EXPECT_EQ(last(ana, 1, january), delivered);
    // The report comes from the same user in another session. It is accepted with 0, yet the
    // delivery stays as it was: a later "N" does not undo an "E".
    EXPECT_EQ(report(ana, firstRun, "N"), 0);
    EXPECT_EQ(last(ana, 1, january), delivered) << "a delivery is not taken back";
    // The date in the answer is later than the process date that was asked for, so it cannot be
    // that date echoed back.
    EXPECT_GT(ask(ana, Array({Int(1), Date(january)})).argument(1).array().elements(0).date(),
              january);
    EXPECT_TRUE(last(ana, 1, OleDate(2024, 2, 29)).empty()) << "another date";

    // Makes the next run fail with result 2. A failed run is later than the delivered one but must
    // not hide it. The setting is put back afterwards, as the second run needs it.
    server->execute("UPDATE NM_SAPCF SET COD_TEXT = 'EBCDIC' WHERE COD_EMPR = 1");
    ASSERT_EQ(procesar(signIn(), january).result, 2);
    EXPECT_EQ(last(ana, 1, january), delivered) << "a run that delivered nothing";
    server->execute("UPDATE NM_SAPCF SET COD_TEXT = 'UTF-8' WHERE COD_EMPR = 1");
    const Caller second = signIn("LUIS");
    const ProcesarOutcome secondRun = procesar(second, january);
    ASSERT_EQ(secondRun.result, 1);
    // A run reported as failed can be reported as delivered afterwards, and from then on it is the
    // latest delivery.
    EXPECT_EQ(report(second, secondRun, "N"), 0);
    EXPECT_EQ(last(ana, 1, january), delivered) << "a delivery that failed";
    EXPECT_EQ(report(second, secondRun, "E"), 0);
    EXPECT_EQ(last(ana, 1, january).at(1), std::to_string(second.session));
    EXPECT_EQ(last(ana, 1, january).at(2), "LUIS");

    // ANA may ask about company 2, so she gets an empty answer; LUIS, below, is refused for the
    // same company.
    EXPECT_TRUE(last(signIn("ANA", 2), 2, january).empty());
    struct Refusal {
        const char* name;
        wire::Value input;
        std::string reason;
    };
    // Not const, because each input is moved into its call. The cases run as LUIS, whose companies
    // do not include number 2.
    Refusal refusals[] = {
        {"another user's company", Array({Int(2), Date(january)}),
         "La empresa 2 no es una de las empresas del usuario LUIS"},
        {"no date", Array({Int(1), Text("31/01/2024")}),
         "El elemento 1 de la entrada (la fecha de proceso) debe ser una fecha"},
        {"no array", Text("1"), "La entrada de UltimaCorrida debe ser [empresa, fecha de proceso]"},
    };
    for (Refusal& refusal : refusals) {
        SCOPED_TRACE(refusal.name);
        const InvokeOutcome reply = ask(second, std::move(refusal.input));
        EXPECT_EQ(reply.result(), 1);
        EXPECT_EQ(reply.text(2), refusal.reason);
        EXPECT_EQ(reply.argument(1).array().elements_size(), 0);
    }
    // Without a token the call itself fails, with no result or reason to read. That is why it does
    // not go through ask, which expects the status to be ok.
    const InvokeOutcome anonymous =
        server->invoke("", "UltimaCorrida", {Array({Int(1), Date(january)}), Array({}), Text("")});
    EXPECT_EQ(anonymous.status.error_code(), grpc::StatusCode::UNAUTHENTICATED);
}

} // namespace
