/*
 * Helpers behind the generation tests: they put accounting records into a server's database, run
 * the Procesar operation as a signed-in caller, and read back what the run left in files and in
 * the error table. Rows go from the row builders through InsertRecords into NM_SAPMC, from where a
 * query passed to procesar can pick them up. The Caller from signIn carries the token and session
 * that procesar and errorLines both need. TotalsOfFiles recomputes totals from the written files,
 * so a test can hold them against those in the reply.
 */
#include "generation_fixture.h"

#include "core/timestamptext.h"
#include "db/database.h"
#include "db/dialect.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>

namespace qv::server::test {

RecordRow DebitRow(int64_t document, double amount) {
    RecordRow row;
    row.document = document;
    row.amount = amount;
    return row;
}

// The counterpart of DebitRow: one of each with the same document and amount makes a balanced
// pair. The cost centre is cleared here so that InsertRecords stores it as NULL.
RecordRow CreditRow(int64_t document, double amount) {
    RecordRow row;
    row.document = document;
    row.conceptCode = 9001;
    row.key = "50";
    row.nature = "C";
    row.account = "25050101";
    row.costCentre.clear();
    row.amount = amount;
    row.remark = "Salarios por pagar";
    return row;
}

// Opens its own connection and commits all rows in one transaction. The process date is bound once
// as ?2 but fills both FEC_PROC and ACT_HORA.
void InsertRecords(const std::filesystem::path& database, int company,
                   const std::string& processDate, const std::vector<RecordRow>& rows) {
    auto db = OpenDatabase(database.string());
    Transaction transaction(*db);
    auto insert = db->prepare(
        "INSERT INTO NM_SAPMC (COD_EMPR, FEC_PROC, FEC_DOCU, IDE_DOCU, COD_CONC, TIP_REGI, "
        "CLA_CONT, MAN_SCME, COD_CUEN, COD_CCOS, COD_UNEG, TIP_CONT, TIP_MANO, NIT_TERC, "
        "VAL_TRAN, NAT_TRAN, OBS_ERVA, ACT_USUA, ACT_HORA, ACT_ESTA) VALUES (?1, ?2, ?3, ?4, "
        "?5, ?6, ?7, 'N', ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, 'PRUEBA', ?2, 'A')");
    // Empty text becomes NULL, so a test cannot store an empty account, cost centre or third party
    // through this helper.
    auto optionalText = [](const std::string& text) {
        return text.empty() ? SqlValue() : SqlValue(text);
    };
    for (const RecordRow& r : rows) {
        insert->reset();
        // The list follows the order of ?1 to ?16; a column added to the statement needs its value
        // at the same position here.
        BindAll(*insert, {int64_t{company}, processDate, r.documentDate, r.document, r.conceptCode,
                          r.recordType, r.key, optionalText(r.account), optionalText(r.costCentre),
                          r.businessUnit, r.postingType, r.labour, optionalText(r.thirdParty),
                          r.amount ? SqlValue(*r.amount) : SqlValue(), r.nature, r.remark});
        insert->step();
    }
    transaction.commit();
}

double OleDate(int year, int month, int day) {
    return static_cast<double>(OleDayOfCivil(year, month, day));
}

// A file that cannot be opened reads as an empty string, just like an empty file, so equal results
// alone do not prove that either file exists.
std::string ReadBytes(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// Splits on CRLF and tabs, keeping empty fields: "a\t\tb\r\n" gives one row of three fields, the
// middle one empty. A final CRLF adds no extra row.
std::vector<std::vector<std::string>> ReadTable(const std::filesystem::path& file) {
    const std::string bytes = ReadBytes(file);
    std::vector<std::vector<std::string>> table;
    size_t start = 0;
    while (start < bytes.size()) {
        size_t end = bytes.find("\r\n", start);
        // A last line without CRLF still counts; start then passes the end of the bytes and the
        // loop stops.
        if (end == std::string::npos)
            end = bytes.size();
        std::vector<std::string> fields;
        const std::string line = bytes.substr(start, end - start);
        size_t from = 0;
        for (size_t tab; (tab = line.find('\t', from)) != std::string::npos; from = tab + 1)
            fields.push_back(line.substr(from, tab - from));
        fields.push_back(line.substr(from));
        table.push_back(std::move(fields));
        start = end + 2;
    }
    return table;
}

// The rejected count comes from the caller and is copied through, since it is not worked out from
// the files.
ReplyTotals TotalsOfFiles(const std::filesystem::path& header, const std::filesystem::path& items,
                          int64_t rejected) {
    ReplyTotals totals;
    totals.rejected = rejected;
    std::set<std::string> documents;
    const auto headerLines = ReadTable(header);
    // Row 0 is skipped as headings. The part after the last dash is dropped, so "901-1" and
    // "901-2" count as one document in the set.
    for (size_t i = 1; i < headerLines.size(); ++i)
        documents.insert(headerLines[i][0].substr(0, headerLines[i][0].rfind('-')));
    totals.documents = static_cast<int64_t>(documents.size());
    const auto itemLines = ReadTable(items);
    for (size_t i = 1; i < itemLines.size(); ++i) {
        const std::string& key = itemLines[i].at(2);
        // Rounding matters: 19.99 * 100 falls just below 1999 in binary floating point, and
        // truncation would lose a cent. Summing whole cents keeps the totals exact.
        const int64_t cents = std::llround(std::stod(itemLines[i].at(4)) * 100);
        ++totals.lines;
        if (key == "40" || key == "01" || key == "21" || key == "70")
            totals.debitCents += cents;
        else if (key == "50" || key == "11" || key == "31" || key == "75")
            totals.creditCents += cents;
        else
            ADD_FAILURE() << "posting key " << key << " in " << items;
    }
    return totals;
}

// Uses the sha256sum program, so the digest does not depend on the server's own hashing. On
// failure it records a test failure and returns an empty string.
std::string Sha256Of(const std::filesystem::path& file) {
    const std::string command = "sha256sum '" + file.string() + "'";
    FILE* pipe = popen(command.c_str(), "r");
    // 64 hex digits plus the terminating null, matching the %64s limit below.
    char hex[65] = {};
    const bool read = pipe && std::fscanf(pipe, "%64s", hex) == 1;
    if (pipe)
        pclose(pipe);
    EXPECT_TRUE(read) << command;
    return hex;
}

std::vector<std::string> FolderEntries(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    // Directory iteration has no defined order; sorting lets tests compare by position. Subfolders
    // and hidden files are listed too.
    std::sort(names.begin(), names.end());
    return names;
}

void GenerationTest::SetUp() {
    server = std::make_unique<ServerFixture>(Transport::InProcess);
    restartWith({});
}

// The generator is swapped between stop and start, so the server comes up with the new one.
void GenerationTest::restartWith(SapGeneratorOptions options) {
    server->stop();
    server->options().generator = MakeSapGenerator(std::move(options));
    server->start();
}

// The company is the one asked for, while the user code is taken from the server's reply.
Caller GenerationTest::signIn(const std::string& user, int company) {
    const wire::LoginReply reply = server->login(user, company);
    return {reply.session_token(), reply.session_id(), reply.user_code(), company};
}

// The second and third arguments go out empty and are read back from the reply as the output list
// and the text. Checks use EXPECT because gtest's ASSERT macros need a function returning void.
ProcesarOutcome GenerationTest::procesar(const Caller& caller, double processDate,
                                         const std::string& query, const std::string& sapUser,
                                         bool checkOnly) {
    wire::Value kind;
    kind.set_uint8(checkOnly ? 0 : 1);
    const InvokeOutcome reply = server->invoke(
        caller.token, "Procesar",
        {Array({Text(query), Date(processDate), Text(sapUser), Int(caller.session), kind}),
         Array({}), Text("")});
    EXPECT_TRUE(reply.status.ok()) << reply.status.error_message();
    ProcesarOutcome outcome;
    outcome.result = reply.result();
    const auto& elements = reply.argument(1).array().elements();
    for (int i = 0; i < elements.size() && i < 3; ++i)
        outcome.output.push_back(TextOf(elements[i]));
    // A fourth element, when present, is a serialised RunOutcome whose result must agree with the
    // operation's own. Without it, the digests and totals in the outcome are not filled in.
    if (elements.size() > 3) {
        EXPECT_EQ(elements.size(), 4);
        EXPECT_EQ(elements[3].kind_case(), wire::Value::kByteArray);
        wire::RunOutcome run;
        EXPECT_TRUE(run.ParseFromString(elements[3].byte_array()));
        EXPECT_EQ(run.result(), outcome.result);
        outcome.headerSha256 = run.header_sha256();
        outcome.itemsSha256 = run.items_sha256();
        if (run.has_totals()) {
            const wire::RunTotals& t = run.totals();
            outcome.totals = ReplyTotals{t.documents(), t.lines(), t.rejected(), t.debit_cents(),
                                         t.credit_cents()};
        }
    }
    outcome.text = reply.text(2);
    return outcome;
}

// Reads the table directly, limited to this caller's company, session and user, so errors logged
// under other sessions do not mix in.
std::vector<std::string> GenerationTest::errorLines(const Caller& caller) {
    auto db = OpenDatabase(server->database().string());
    auto query = db->prepare("SELECT TXT_ERRO FROM GN_DLOGE WHERE COD_EMPR = ?1 AND RMT_LOGP = ?2 "
                             "AND COD_USUA = ?3 AND COD_PROG = 'QVorpane' AND RMT_THRD = 0 "
                             "ORDER BY RMT_ERRO");
    BindAll(*query, {int64_t{caller.company}, int64_t{caller.session}, caller.user});
    std::vector<std::string> lines;
    while (query->step())
        lines.push_back(qv::server::TextOf(query->column(0)));
    return lines;
}

} // namespace qv::server::test
