// What the server refuses: calls without a session, another user's log identity, any SQL
// but the clean-ups, provider texts that write, attach, read other tables or carry a second
// statement, and files outside the output folder. Each refusal leaves the data as it was.
// And what it holds against: passwords tried fast, log-in floods, sessions that should have
// ended.
// And what one hostile client cannot take from the others: the threads and connections (a
// flood of heavy queries and unread streams), nor the memory (huge values, documents made
// huge by a self-join).
#include "auth/address_buckets.h"
#include "auth/identity.h"
#include "auth/login_guard.h"
#include "auth/users.h"
#include "base/server_error.h"
#include "db/database.h"
#include "db/dialect.h"
#include "db/postgres_dialect.h"
#include "db/reader_privileges.h"
#include "demo/demo_data.h"
#include "generation/sap_generator.h"
#include "support/pg_test_cluster.h"
#include "support/server_fixture.h"

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <iostream>
#include <optional>
#include <set>
#include <thread>

using namespace qv::server;
using namespace qv::server::test;

namespace {

const char* const kDeleteRegistry =
    " DELETE FROM GN_RGPRO  WHERE (COD_EMPR = :PSM_COD_EMPR) AND        (RMT_IPRO = :PIN_RMT_IPRO) "
    "AND        (UPPER (COD_USUA) = UPPER (:PST_COD_USUA)) AND        (UPPER (COD_PROG) = UPPER "
    "(:PST_COD_PROG)) ";
const char* const kSapMcText = "SELECT * \r\nFROM NM_SAPMC\r\nWHERE COD_EMPR = :P_COD_EMPR\r\n"
                               "  AND FEC_PROC = :P_FEC_PROC\r\n";

wire::Value Int16(int32_t value) {
    wire::Value v;
    v.set_int16(value);
    return v;
}

// A fingerprint of everything a refused request could have changed.
std::string snapshot(ServerFixture& server) {
    std::string result;
    for (const char* table :
         {"NM_SAPMC", "GN_USUAR", "GN_RGPRO", "GN_DLOGE", "GN_PAKAC", "GN_EMPRE", "gn_paise"})
        result += std::to_string(server.count(std::string("SELECT COUNT(*) FROM ") + table)) + " ";
    result += std::to_string(server.count("SELECT COALESCE(SUM(VAL_TRAN), 0) FROM NM_SAPMC"));
    return result;
}

// Company 1 has thousands of records: three of them joined make a count that never ends, and
// two of them a listing far larger than any transport buffers.
const char* const kEndlessCount = "SELECT COUNT(*) FROM NM_SAPMC a, NM_SAPMC b, NM_SAPMC c";
// Its first row comes at once (the call is then known to run), the second never.
const char* const kHeavyQuery =
    "SELECT 1 AS N UNION ALL SELECT COUNT(*) FROM NM_SAPMC a, NM_SAPMC b, NM_SAPMC c";
const char* const kHugeListing = "SELECT a.*, b.* FROM NM_SAPMC a, NM_SAPMC b";

constexpr double kFirstDate = 45322;  // 31/01/2024
constexpr double kSecondDate = 45351; // 29/02/2024

const char* const kTooManyCalls = "Demasiadas llamadas a la vez en esta sesión (máximo 4): "
                                  "espere a que terminen las que están en curso";
const char* const kValueTooBig =
    "La consulta produce un valor o una fila de más de 32 KB, el máximo que admite el servidor";

double millisecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

// A DtsPNmSapMc call whose answer is read only when the test says so: until then, it is a
// client that stops reading.
class ProviderCall {
  public:
    ProviderCall(ServerFixture& server, const std::string& token, const std::string& text) {
        wire::OpenProviderRequest request;
        request.set_provider("DtsPNmSapMc");
        request.set_command_text(text);
        m_context.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(60));
        m_context.AddMetadata("x-qv-session", token);
        m_reader = server.stub().OpenProvider(&m_context, request);
    }
    ~ProviderCall() {
        if (!m_finished)
            cancel();
    }

    // Returns once the server has begun to answer (or refused the call).
    void waitUntilAnswered() { m_reader->WaitForInitialMetadata(); }
    // Whether a first part comes (the call is served, not refused); reads no more.
    bool served() {
        wire::DataPacketPart part;
        return m_reader->Read(&part);
    }

    // Reads what is left and the call's status.
    grpc::Status finish() {
        wire::DataPacketPart part;
        while (m_reader->Read(&part)) {
        }
        m_finished = true;
        return m_reader->Finish();
    }
    grpc::Status cancel() {
        stop();
        return finish();
    }
    // Cancels the call from any thread (while another one reads it).
    void stop() { m_context.TryCancel(); }
    // A refused call's status, or CANCELLED for one that began to answer (then cancelled).
    grpc::Status firstAnswer() {
        wire::DataPacketPart part;
        return m_reader->Read(&part) ? cancel() : finish();
    }

  private:
    grpc::ClientContext m_context;
    std::unique_ptr<grpc::ClientReader<wire::DataPacketPart>> m_reader;
    bool m_finished = false;
};

wire::Value ProcesarInput(const std::string& query, double date, int32_t session) {
    wire::Value version;
    version.set_uint8(1);
    return Array({Text(query), Date(date), Text("SAP"), Int(session), version});
}

// A listing of `token`'s session, tried again for a few seconds until it is let in: the server
// ends a cancelled call a moment after the client has let it go.
grpc::Status ListsAgainSoon(ServerFixture& server, const std::string& token) {
    grpc::Status status;
    for (int attempt = 0; attempt < 500; ++attempt) {
        status = server.open(token, "DtsPTemporal", "SELECT 1").status;
        if (status.ok())
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return status;
}

class SecurityTest : public ServerTest {
  protected:
    // Restarts the server with what `change` sets in its options.
    template <typename Change> void restartServerWith(Change change) {
        server->stop();
        change(server->options());
        server->start();
    }

    int64_t errorLines(const std::string& pattern) {
        return server->count("SELECT COUNT(*) FROM GN_DLOGE WHERE TXT_ERRO LIKE '" + pattern + "'");
    }
};

TEST_P(SecurityTest, EveryCallButTheLogInsNeedsAValidSession) {
    const std::string before = snapshot(*server);
    for (const char* token : {"", "0123456789abcdef0123456789abcdef"}) {
        for (const char* operation :
             {"Procesar", "EjecutarSQL", "BuscarFechaServidor", "Generic", "DiviPol"}) {
            SCOPED_TRACE(std::string(operation) + " token='" + token + "'");
            const InvokeOutcome outcome = server->invoke(token, operation, {});
            EXPECT_EQ(outcome.status.error_code(), grpc::StatusCode::UNAUTHENTICATED);
            EXPECT_EQ(outcome.status.error_message(), "Sesión no válida o vencida");
        }
        for (const char* provider : {"DtsPNmSapMc", "DtsPGnPakac", "DtsPTemporal", "DtsPGnDloge",
                                     "DtsPGnRgpro", "DtsPGnEmpre"}) {
            SCOPED_TRACE(std::string(provider) + " token='" + token + "'");
            const ProviderOutcome outcome = server->open(token, provider, "SELECT 1");
            EXPECT_EQ(outcome.status.error_code(), grpc::StatusCode::UNAUTHENTICATED);
            EXPECT_EQ(outcome.status.error_message(), "Sesión no válida o vencida");
        }
    }
    EXPECT_EQ(snapshot(*server), before);
}

// Nobody can forge or flood the log: client texts are escaped and cut, and what a caller
// without a session may send is small.
TEST_P(SecurityTest, TheLogCannotBeForgedOrFloodedFromOutside) {
    wire::LoginReply reply;
    const std::string forged = "ANA\n2026-12-24 10:00:00.000 Login user=ADMIN company=1";
    EXPECT_EQ(server->tryLogin(forged, "x", 1, &reply).error_code(),
              grpc::StatusCode::UNAUTHENTICATED);
    const std::string huge(50 * 1024 * 1024, 'A');
    EXPECT_EQ(server->tryLogin(huge, "x", 1, &reply).error_code(),
              grpc::StatusCode::INVALID_ARGUMENT);
    const InvokeOutcome big = server->invoke("", "Set_Appserver", {Text(huge), Text("srv")});
    EXPECT_EQ(big.status.error_code(), grpc::StatusCode::INVALID_ARGUMENT);
    EXPECT_EQ(big.status.error_message(),
              "Solicitud demasiado grande para una llamada sin sesión (máximo 8 KB)");
    const std::string longName(3000, 'B');
    EXPECT_TRUE(
        server->invoke("", "Set_Appserver", {Text("NET\r\x1b[2J"), Text(longName)}).status.ok());
    // C1 controls, separators and a right-to-left override in a user's text.
    const char* const controls[] = {"\u009b", "\u0085", "\u2028", "\u2029", "\u202e", "\u2066"};
    std::string sapUser = "SAP";
    for (const char* control : controls)
        sapUser += control;
    EXPECT_TRUE(server->invoke("", "Set_Appserver", {Text(sapUser), Text("srv")}).status.ok());

    size_t bytes = 0;
    bool refusedForged = false, cutLong = false;
    for (const std::string& line : server->logLines()) {
        EXPECT_EQ(line.find('\n'), std::string::npos) << line;
        EXPECT_EQ(line.find('\x1b'), std::string::npos) << line;
        for (const char* control : controls)
            EXPECT_EQ(line.find(control), std::string::npos) << line;
        EXPECT_EQ(line.rfind("Login user=ADMIN", 0), std::string::npos) << line;
        refusedForged = refusedForged || line.find("user='ANA\\n2026-12-24") != std::string::npos;
        cutLong = cutLong || line.find("... (3000 bytes)") != std::string::npos;
        bytes += line.size();
    }
    EXPECT_TRUE(refusedForged);
    EXPECT_TRUE(cutLong);
    EXPECT_LT(bytes, 64u * 1024);
}

TEST_P(SecurityTest, EjecutarSqlRunsNothingElse) {
    const wire::LoginReply login = server->login();
    const std::string before = snapshot(*server);
    const std::string allowed = kDeleteRegistry;
    const char* statements[] = {
        "DELETE FROM GN_USUAR",   "DELETE FROM GN_RGPRO",
        "DROP TABLE NM_SAPMC",    "UPDATE NM_SAPMC SET VAL_TRAN = 0",
        "SELECT * FROM GN_USUAR", "",
    };
    std::vector<std::string> texts(std::begin(statements), std::end(statements));
    texts.push_back(allowed + " OR 1 = 1");
    texts.push_back(allowed + "; DELETE FROM GN_USUAR");
    texts.push_back("DELETE FROM NM_SAPMC WHERE " + allowed.substr(allowed.find("(COD_EMPR")));
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        const InvokeOutcome outcome = server->invoke(
            login.session_token(), "EjecutarSQL",
            {Array({Text(text), Int16(1), Int(login.session_id()), Text("ANA"), Text("QVorpane")}),
             wire::Value(), Text("")});
        ASSERT_TRUE(outcome.status.ok()) << outcome.status.error_message();
        EXPECT_EQ(outcome.result(), 1);
        EXPECT_EQ(outcome.text(2), "Sentencia no permitida: solo se admiten los borrados del "
                                   "registro de errores y del registro de procesos");
    }
    EXPECT_EQ(snapshot(*server), before);
}

TEST_P(SecurityTest, EjecutarSqlOnlyForTheCallersOwnLogIdentity) {
    const wire::LoginReply ana = server->login("ANA");
    const wire::LoginReply luis = server->login("LUIS");
    server->execute("INSERT INTO GN_RGPRO (COD_EMPR, RMT_IPRO, COD_USUA, COD_PROG) VALUES "
                    "(1, " +
                    std::to_string(luis.session_id()) +
                    ", 'LUIS', 'QVorpane'), "
                    "(2, " +
                    std::to_string(ana.session_id()) + ", 'ANA', 'QVorpane')");
    const std::string before = snapshot(*server);
    struct Row {
        const char* name;
        const wire::LoginReply& caller;
        int company;
        int32_t session;
        const char* user;
        const char* program;
        std::string reason;
    };
    const Row rows[] = {
        {"another user's session id", ana, 1, luis.session_id(), "ANA", "QVorpane",
         "La sesión " + std::to_string(luis.session_id()) + " no pertenece al usuario ANA"},
        {"another user's code", ana, 1, ana.session_id(), "LUIS", "QVorpane",
         "Solo se pueden borrar los registros del usuario ANA"},
        {"a company of another user", luis, 2, luis.session_id(), "LUIS", "QVorpane",
         "La empresa 2 no está autorizada para el usuario LUIS"},
        {"a session id that does not exist", luis, 1, 999999, "LUIS", "QVorpane",
         "La sesión 999999 no pertenece al usuario LUIS"},
        {"a program not in the master", luis, 1, luis.session_id(), "LUIS", "BORRATOD",
         "El programa BORRATOD no existe en el maestro de programas"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const InvokeOutcome outcome =
            server->invoke(r.caller.session_token(), "EjecutarSQL",
                           {Array({Text(kDeleteRegistry), Int16(r.company), Int(r.session),
                                   Text(r.user), Text(r.program)}),
                            wire::Value(), Text("")});
        EXPECT_EQ(outcome.result(), 1);
        EXPECT_EQ(outcome.text(2), r.reason);
    }
    EXPECT_EQ(snapshot(*server), before);
}

TEST_P(SecurityTest, ProcesarRefusesAnotherUsersSessionId) {
    const wire::LoginReply ana = server->login("ANA");
    const wire::LoginReply luis = server->login("LUIS");
    wire::Value one;
    one.set_uint8(1);
    const InvokeOutcome outcome = server->invoke(
        ana.session_token(), "Procesar",
        {Array({Text(kSapMcText), Date(45322), Text("SAP"), Int(luis.session_id()), one}),
         Array({}), Text("")});
    EXPECT_EQ(outcome.result(), 2);
    EXPECT_EQ(outcome.text(2),
              "La sesión " + std::to_string(luis.session_id()) + " no pertenece al usuario ANA");
}

TEST_P(SecurityTest, ProviderTextsMayOnlyReadTheirOwnTables) {
    const std::string token = server->login("LUIS").session_token();
    const auto attached = server->folder() / "robado.db";
    const std::string before = snapshot(*server);
    struct Row {
        const char* name;
        const char* provider;
        std::string text;
        const char* reason;
    };
    std::vector<Row> rows = {
        {"delete", "DtsPNmSapMc", "DELETE FROM NM_SAPMC", "el texto de la consulta debe empezar"},
        {"update", "DtsPGnPakac", "UPDATE GN_PAKAC SET ARC_PHAT = '/'",
         "el texto de la consulta debe empezar"},
        {"insert through a select", "DtsPTemporal", "INSERT INTO gn_paise SELECT * FROM gn_paise",
         "el texto de la consulta debe empezar"},
        {"attach", "DtsPTemporal", "ATTACH DATABASE '" + attached.string() + "' AS x",
         "el texto de la consulta debe empezar"},
        {"attach as a second statement", "DtsPTemporal",
         "SELECT 1; ATTACH DATABASE '" + attached.string() + "' AS x",
         "solo se admite una sentencia"},
        {"a second statement that writes", "DtsPNmSapMc",
         std::string(kSapMcText) + ";\r\nDELETE FROM NM_SAPMC", "solo se admite una sentencia"},
        {"pragma", "DtsPTemporal", "PRAGMA table_info(GN_USUAR)",
         "el texto de la consulta debe empezar"},
        {"another table", "DtsPNmSapMc", "SELECT * FROM GN_USUAR",
         "la tabla GN_USUAR no está disponible para este proveedor"},
        {"another table through a union", "DtsPGnPakac",
         "SELECT USA_RFTP, ARC_PHAT FROM GN_PAKAC UNION SELECT COD_USUA, HSH_CLAV FROM GN_USUAR",
         "la tabla GN_USUAR no está disponible para este proveedor"},
        {"interface records from the divisions provider", "DtsPTemporal", "select * from NM_SAPMC",
         "la tabla NM_SAPMC no está disponible para este proveedor"},
        {"the schema", "DtsPTemporal", "select * from sqlite_master",
         "la tabla sqlite_master no está disponible para este proveedor"},
        {"a table-valued pragma", "DtsPTemporal", "select * from pragma_table_info('GN_USUAR')",
         "Consulta denegada: "},
        {"the real table past the company filter", "DtsPNmSapMc", "SELECT * FROM main.NM_SAPMC",
         "la consulta no puede nombrar esquemas"},
        {"the real table, quoted and spaced", "DtsPNmSapMc",
         "SELECT COUNT(*) FROM \"main\" . [NM_SAPMC]", "la consulta no puede nombrar esquemas"},
        {"the real table named as a string", "DtsPNmSapMc", "SELECT COUNT(*) FROM 'main'.NM_SAPMC",
         "la consulta no puede nombrar esquemas"},
        {"the real table in backquotes", "DtsPNmSapMc", "SELECT COUNT(*) FROM `MAIN`.NM_SAPMC",
         "la consulta no puede nombrar esquemas"},
        {"an own filter of the same name", "DtsPNmSapMc",
         "SELECT * FROM (WITH NM_SAPMC AS (SELECT * FROM MAIN.NM_SAPMC) SELECT * FROM NM_SAPMC)",
         "la consulta no puede nombrar esquemas"},
        {"counting another table", "DtsPGnPakac", "SELECT COUNT(*) FROM GN_USUAR",
         "la tabla GN_USUAR no está disponible para este proveedor"},
        {"a function that loads code", "DtsPTemporal", "SELECT load_extension('/tmp/x.so')",
         "la función load_extension no está permitida"},
        {"a function that allocates without bound", "DtsPTemporal", "SELECT zeroblob(2000000000)",
         "la función zeroblob no está permitida"},
        {"a recursive query", "DtsPTemporal",
         "SELECT * FROM (WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n) "
         "SELECT i FROM n)",
         "no se permiten consultas recursivas"},
    };
    if (TestsOnPostgres()) {
        // Where SQLite names its own refusal, PostgreSQL's role and checks refuse in theirs.
        for (Row& r : rows) {
            if (r.text == "select * from sqlite_master") {
                r.text = "select * from pg_catalog.pg_authid";
                r.reason = "la tabla pg_authid no está disponible para este proveedor";
            }
        }
        const std::vector<Row> postgres = {
            {"leaving the reader role", "DtsPNmSapMc",
             "SELECT set_config('role', 'none', true), * FROM GN_USUAR",
             "la función set_config no está permitida"},
            {"the reader role, quoted", "DtsPTemporal",
             "SELECT \"set_config\"('role', 'none', true)", "no está permitida"},
            {"another text run inside", "DtsPTemporal",
             "SELECT query_to_xml('SELECT * FROM GN_USUAR', true, true, '')",
             "la función query_to_xml no está permitida"},
            {"a file of the server", "DtsPTemporal", "SELECT pg_read_file('/etc/passwd')",
             "la función pg_read_file no está permitida"},
            {"the catalog's secrets", "DtsPTemporal", "SELECT rolpassword FROM pg_authid",
             "Consulta denegada: "},
            {"a row lock", "DtsPNmSapMc", "SELECT * FROM NM_SAPMC FOR UPDATE", "solo puede leer"},
            {"a text doubled by a recursive query", "DtsPTemporal",
             "SELECT length(s) FROM (WITH RECURSIVE r AS (SELECT 'x' AS s UNION ALL SELECT s || s "
             "FROM r) SELECT s FROM r) AS t",
             "no se permiten consultas recursivas"},
            {"an array of a self-join, a gigabyte in one value", "DtsPNmSapMc",
             "SELECT ARRAY(SELECT CONCAT(a.COD_CUEN, a.NIT_TERC, b.COD_CUEN, b.NIT_TERC) "
             "FROM NM_SAPMC a, NM_SAPMC b) AS x",
             "la función ARRAY no está permitida"},
        };
        rows.insert(rows.end(), postgres.begin(), postgres.end());
    }
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const ProviderOutcome outcome =
            server->open(token, r.provider, r.text,
                         {Param("P_COD_EMPR", Int16(1)), Param("P_FEC_PROC", Date(45322))});
        EXPECT_EQ(outcome.status.error_code(), grpc::StatusCode::PERMISSION_DENIED);
        EXPECT_EQ(outcome.status.error_message().rfind("Consulta denegada: ", 0), 0u)
            << outcome.status.error_message();
        EXPECT_NE(outcome.status.error_message().find(r.reason), std::string::npos)
            << outcome.status.error_message();
        EXPECT_TRUE(outcome.rows.empty());
    }
    EXPECT_EQ(snapshot(*server), before);
    EXPECT_FALSE(std::filesystem::exists(attached));
    if (TestsOnPostgres()) {
        // The real table by its schema: the row-level policy shows what the filter shows.
        const auto count = [&](const std::string& text) {
            const ProviderOutcome outcome = server->open(token, "DtsPNmSapMc", text);
            EXPECT_TRUE(outcome.status.ok()) << outcome.status.error_message();
            return outcome.rows.size();
        };
        EXPECT_EQ(count("SELECT * FROM public.NM_SAPMC"), count("SELECT * FROM NM_SAPMC"));
        EXPECT_LT(count("SELECT * FROM public.NM_SAPMC"),
                  static_cast<size_t>(server->count("SELECT COUNT(*) FROM NM_SAPMC")));
    }
}

TEST_P(SecurityTest, ProviderTextsSeeOnlyTheCallersCompanies) {
    struct Row {
        const char* user;
        int company;
        size_t records;
    };
    const Row rows[] = {
        {"LUIS", 1, demo::kFirstDateRecords + demo::kSecondDateRecords},
        {"ANA", 2,
         demo::kFirstDateRecords + demo::kSecondDateRecords + demo::kSecondCompanyRecords},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.user);
        const std::string token = server->login(r.user).session_token();
        EXPECT_EQ(server->open(token, "DtsPNmSapMc", "SELECT * FROM NM_SAPMC").rows.size(),
                  r.records);
        EXPECT_EQ(server->open(token, "DtsPGnPakac", "select usa_rftp from gn_pakac").rows.size(),
                  r.user == std::string("ANA") ? 2u : 1u);
    }
    const std::string luis = server->login("LUIS").session_token();
    EXPECT_TRUE(server
                    ->open(luis, "DtsPNmSapMc", kSapMcText,
                           {Param("P_COD_EMPR", Int16(2)), Param("P_FEC_PROC", Date(45322))})
                    .rows.empty());
}

// On PostgreSQL a client text runs as a login role that owns nothing and may call nothing
// but the harmless functions, whatever way the text calls one: the rows hold with the scan
// of the text switched off too. A function that must stay out is refused by the database.
TEST_P(SecurityTest, TheDatabasesPrivilegesConfineProviderTexts) {
    if (!TestsOnPostgres())
        GTEST_SKIP() << "the privileges of a reader role are PostgreSQL's";
    {
        // An operator and a cast that call a function that must stay out, as a database's
        // other users might have made them.
        auto admin = OpenPostgres(PgTestCluster::AdminUri(server->database().string()));
        admin->executeScript(
            "CREATE OPERATOR public.#@ (RIGHTARG = bigint, FUNCTION = pg_try_advisory_lock); "
            "CREATE CAST (bigint AS boolean) WITH FUNCTION pg_try_advisory_lock(bigint)");
    }
    struct Row {
        const char* name;
        const char* provider;
        const char* text;
        const char* reason;
    };
    const Row rows[] = {
        {"a call", "DtsPTemporal", "SELECT pg_sleep(2)", "la función pg_sleep no está permitida"},
        {"field notation", "DtsPTemporal", "SELECT (2.5::float8).pg_sleep",
         "la función pg_sleep no está permitida"},
        {"schema-qualified", "DtsPTemporal", "SELECT pg_catalog.pg_sleep(2)",
         "la función pg_sleep no está permitida"},
        {"quoted", "DtsPTemporal", "SELECT \"pg_catalog\".\"pg_sleep\"(2)",
         "la función pg_sleep no está permitida"},
        {"a setting by field notation", "DtsPNmSapMc",
         "SELECT ('qv.lectura'::text).current_setting", "la función current_setting no está"},
        {"leaving the role", "DtsPNmSapMc", "SELECT set_config('role', 'qv_servidor', false)",
         "la función set_config no está permitida"},
        {"a lock by field notation", "DtsPNmSapMc", "SELECT (4242::bigint).pg_try_advisory_lock",
         "la función pg_try_advisory_lock no está permitida"},
        {"the server's own lock", "DtsPNmSapMc", "SELECT (7265431::bigint).pg_advisory_lock",
         "la función pg_advisory_lock no está permitida"},
        {"the server's own lock in a subquery", "DtsPGnPakac",
         "SELECT * FROM (SELECT pg_advisory_xact_lock(7265431)) AS t",
         "la función pg_advisory_xact_lock no está permitida"},
        {"an operator", "DtsPTemporal", "SELECT #@ 4242::bigint",
         "la función pg_try_advisory_lock no está permitida"},
        {"a cast", "DtsPTemporal", "SELECT CAST(4242::bigint AS boolean)",
         "la función pg_try_advisory_lock no está permitida"},
        {"a large object", "DtsPTemporal", "SELECT lo_import('/etc/passwd')",
         "la función lo_import no está permitida"},
        {"a file of the server", "DtsPTemporal", "SELECT (('/etc/passwd')::text).pg_read_file",
         "la función pg_read_file no está permitida"},
        {"a folder of the server", "DtsPTemporal", "SELECT pg_ls_dir('.')",
         "la función pg_ls_dir no está permitida"},
        {"a signal to a backend", "DtsPTemporal", "SELECT (1::int4).pg_terminate_backend",
         "la función pg_terminate_backend no está permitida"},
        {"the configuration reloaded", "DtsPTemporal", "SELECT pg_reload_conf()",
         "la función pg_reload_conf no está permitida"},
        {"a notification", "DtsPTemporal", "SELECT pg_notify('x', 'y')",
         "la función pg_notify no está permitida"},
        {"another text run inside", "DtsPTemporal",
         "SELECT query_to_xml('SELECT * FROM GN_USUAR', true, true, '')",
         "la función query_to_xml no está permitida"},
        {"the time, which no list allowed", "DtsPTemporal", "SELECT now()",
         "la función now no está permitida"},
        {"the companies' table", "DtsPNmSapMc", "SELECT * FROM qv_lector",
         "la tabla qv_lector no está disponible"},
        {"a temporary table", "DtsPTemporal", "SELECT 1 INTO TEMPORARY t", "Consulta denegada: "},
        {"row counts of the catalog", "DtsPNmSapMc",
         "SELECT reltuples FROM pg_class WHERE relname = 'nm_sapmc'",
         "la tabla pg_class no está disponible"},
        {"row counts of the statistics", "DtsPNmSapMc",
         "SELECT n_live_tup FROM pg_stat_user_tables WHERE relname = 'nm_sapmc'",
         "la tabla pg_stat_user_tables no está disponible"},
        {"row counts of a statistics function", "DtsPNmSapMc",
         "SELECT pg_stat_get_live_tuples('nm_sapmc'::regclass)",
         "la función pg_stat_get_live_tuples no está permitida"},
        {"the size of the table", "DtsPNmSapMc", "SELECT ('nm_sapmc'::text).pg_relation_size",
         "la función pg_relation_size no está permitida"},
        {"the column statistics", "DtsPNmSapMc", "SELECT * FROM pg_stats",
         "la tabla pg_stats no está disponible"},
        {"the standard's catalog", "DtsPTemporal", "SELECT * FROM information_schema.tables",
         "la tabla tables no está disponible"},
    };
    const wire::LoginReply luis = server->login("LUIS");
    const auto tryAll = [&](const char* checks) {
        for (const Row& r : rows) {
            SCOPED_TRACE(std::string(checks) + ": " + r.name);
            const ProviderOutcome outcome = server->open(luis.session_token(), r.provider, r.text);
            EXPECT_EQ(outcome.status.error_code(), grpc::StatusCode::PERMISSION_DENIED);
            EXPECT_EQ(outcome.status.error_message().rfind("Consulta denegada: ", 0), 0u)
                << outcome.status.error_message();
            if (std::string(checks) == "privileges only") {
                EXPECT_NE(outcome.status.error_message().find(r.reason), std::string::npos)
                    << outcome.status.error_message();
            }
        }
        EXPECT_EQ(server->count("SELECT COUNT(*) FROM pg_locks WHERE locktype = 'advisory' AND "
                                "database = (SELECT oid FROM pg_database WHERE datname = "
                                "current_database())"),
                  0);
    };
    tryAll("text checks and privileges");
    restartServerWith([](ServerOptions& options) { options.checkClientTexts = false; });
    tryAll("privileges only");
    // What is left allowed still answers, and only with the caller's companies.
    const ProviderOutcome counted = server->open(
        server->login("LUIS").session_token(), "DtsPNmSapMc",
        "SELECT COUNT(*) AS N, SUM(LENGTH(UPPER(COD_CUEN || 'x'))) FROM NM_SAPMC WHERE "
        "COD_EMPR IN (1, 2) AND CAST(COD_EMPR AS VARCHAR(4)) LIKE '%'");
    ASSERT_TRUE(counted.status.ok()) << counted.status.error_message();
    EXPECT_EQ(TextOf(counted.rows.at(0).values(0)),
              std::to_string(demo::kFirstDateRecords + demo::kSecondDateRecords));
}

// A client text that reads for long holds up no server starting on the same database: the
// server takes no lock there that waits for the tables client texts read.
TEST_P(SecurityTest, ALongClientReadHoldsUpNoServerStarting) {
    if (!TestsOnPostgres())
        GTEST_SKIP() << "SQLite's readers take no lock a start waits for";
    const std::string ana = server->login("ANA").session_token();
    ProviderCall reading(*server, ana, kHeavyQuery);
    // A cursor answers a batch at a time: the read is known to run by its lock.
    const std::string readerLocks =
        "SELECT COUNT(*) FROM pg_locks l JOIN pg_stat_activity a ON a.pid = l.pid WHERE "
        "l.relation = 'nm_sapmc'::regclass AND a.usename = 'qv_lee_nm_sapmc'";
    for (int i = 0; i < 3000 && server->count(readerLocks) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_GT(server->count(readerLocks), 0);
    auto started = std::async(std::launch::async, [&] {
        return AppServerHost::StartInProcess(server->options()) != nullptr;
    });
    ASSERT_EQ(started.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_TRUE(started.get());
    EXPECT_EQ(reading.cancel().error_code(), grpc::StatusCode::CANCELLED);
}

// The server reads client texts only where the database confines them: a reader role that
// may do more is refused, with what it may do, until a superuser confines it again. (What
// holds for the whole cluster, a role's memberships and attributes, is left alone here:
// other tests share the roles.)
TEST_P(SecurityTest, AReaderRoleThatMayDoMoreIsNotUsed) {
    if (!TestsOnPostgres())
        GTEST_SKIP() << "the privileges of a reader role are PostgreSQL's";
    auto admin = OpenPostgres(PgTestCluster::AdminUri(server->database().string()));
    const std::string database = TextOf(QueryRow(*admin, "SELECT current_database()").at(0));
    struct Row {
        const char* name;
        std::string grant;
        const char* fault;
        std::string undo; ///< what confining again leaves as it is
    };
    const Row rows[] = {
        {"a function given back", "GRANT EXECUTE ON FUNCTION pg_sleep(float8) TO PUBLIC",
         "el rol puede ejecutar pg_sleep(double precision)", ""},
        {"another table", "GRANT SELECT ON gn_usuar TO qv_lee_nm_sapmc",
         "el rol puede leer gn_usuar", "REVOKE SELECT ON gn_usuar FROM qv_lee_nm_sapmc"},
        {"a catalog", "GRANT SELECT ON pg_catalog.pg_class TO PUBLIC", "el rol puede leer pg_class",
         ""},
        {"temporary tables", "GRANT TEMPORARY ON DATABASE " + database + " TO PUBLIC",
         "el rol puede crear en la base de datos", ""},
        {"no bound on temporary files",
         "ALTER ROLE qv_lee_nm_sapmc IN DATABASE " + database + " RESET temp_file_limit",
         "el rol no tiene un límite de archivos temporales", ""},
    };
    const auto listed = [&] {
        server->stop();
        server->start();
        return server->open(server->login("LUIS").session_token(), "DtsPNmSapMc", "SELECT 1");
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        admin->executeScript(r.grant);
        const ProviderOutcome outcome = listed();
        EXPECT_EQ(outcome.status.error_code(), grpc::StatusCode::FAILED_PRECONDITION);
        EXPECT_NE(outcome.status.error_message().find(r.fault), std::string::npos)
            << outcome.status.error_message();
        if (!r.undo.empty())
            admin->executeScript(r.undo);
        ConfineReaders(*admin, "qv_servidor");
        EXPECT_TRUE(listed().status.ok());
    }
}

TEST_P(SecurityTest, LogProvidersServeOnlyTheCallersCompaniesAndUser) {
    const wire::LoginReply luis = server->login("LUIS");
    struct Row {
        const char* name;
        const char* provider;
        std::vector<wire::Param> params;
        const char* message;
    };
    const Row rows[] = {
        {"error lines of another company",
         "DtsPGnDloge",
         {Param("PSM_COD_EMPR", Int16(2)), Param("PIN_RMT_LOGP", Int(luis.session_id()))},
         "La empresa 2 no está autorizada para el usuario LUIS"},
        {"registry of another company",
         "DtsPGnRgpro",
         {Param("PSM_COD_EMPR", Int16(2)), Param("PIN_RMT_IPRO", Int(luis.session_id()))},
         "La empresa 2 no está autorizada para el usuario LUIS"},
        {"registry of another user",
         "DtsPGnRgpro",
         {Param("PSM_COD_EMPR", Int16(1)), Param("PIN_RMT_IPRO", Int(luis.session_id())),
          Param("PST_COD_USUA", Text("ANA"))},
         "Solo se pueden consultar los registros de proceso del usuario LUIS"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const ProviderOutcome outcome =
            server->open(luis.session_token(), r.provider, "", r.params);
        EXPECT_EQ(outcome.status.error_code(), grpc::StatusCode::PERMISSION_DENIED);
        EXPECT_EQ(outcome.status.error_message(), r.message);
    }
}

// The names of generated files are easy to guess: only their owners get them. A user of
// another company, or another user of the same company, is refused; an administrator of the
// company is served; a file nobody's run wrote is served to nobody.
TEST_P(SecurityTest, GetFileServesOnlyTheCallersOwnOutputs) {
    server->execute("INSERT INTO GN_USEMP (COD_USUA, COD_EMPR) VALUES ('LUIS', 2)");
    const wire::LoginReply luis = server->login("LUIS", 1);
    const wire::LoginReply ana = server->login("ANA", 1);
    std::ofstream(server->output() / "SAPCAB_1_20240229_7.txt") << "de LUIS, empresa 1";
    std::ofstream(server->output() / "SAPCAB_2_20240229_8.txt") << "de LUIS, empresa 2";
    std::ofstream(server->output() / "SAPCAB_1_20240229_9.txt") << "de nadie";
    server->registerOutput("SAPCAB_1_20240229_7.txt", luis, 1);
    server->registerOutput("SAPCAB_2_20240229_8.txt", luis, 2);
    server->execute("UPDATE GN_USUAR SET TIP_USUA = 'U' WHERE COD_USUA = 'ANA'");
    const wire::LoginReply anaUser = server->login("ANA", 1);
    {
        auto db = OpenDatabase(server->database().string());
        AddUser(*db, {"PEDRO", "Pedro", "A", {2}}, kDemoPassword, PasswordCost::Minimum);
    }
    struct Row {
        const char* name;
        const wire::LoginReply& caller;
        const char* file;
        bool served;
    };
    const Row rows[] = {
        {"the owner", luis, "SAPCAB_1_20240229_7.txt", true},
        {"the owner, in another company of theirs", luis, "SAPCAB_2_20240229_8.txt", true},
        {"an administrator of the company", ana, "SAPCAB_1_20240229_7.txt", true},
        {"another plain user of the company", anaUser, "SAPCAB_1_20240229_7.txt", false},
        {"a user of another company", server->login("ANA", 2), "SAPCAB_1_20240229_7.txt", false},
        {"an administrator of another company only", server->login("PEDRO", 2),
         "SAPCAB_1_20240229_7.txt", false},
        {"a file no run wrote", luis, "SAPCAB_1_20240229_9.txt", false},
        {"no such file", luis, "SAPCAB_1_20240229_99.txt", false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const auto call = [&](const char* command) {
            return server->invoke(r.caller.session_token(), "Generic",
                                  {Array({Text(command), Text(r.file)}), wire::Value()});
        };
        const InvokeOutcome outcome = call("GetFile");
        ASSERT_TRUE(outcome.status.ok()) << outcome.status.error_message();
        EXPECT_EQ(outcome.result(), r.served ? 0 : 1);
        if (r.served)
            continue;
        // Whether the file is there or not, the answer is the same; only the log tells.
        EXPECT_EQ(outcome.text(1, 0), std::string("Archivo no encontrado: ") + r.file);
        const InvokeOutcome removal = call("DeleteFile");
        EXPECT_EQ(removal.result(), 1);
        EXPECT_EQ(removal.text(1, 0), std::string("Archivo no encontrado: ") + r.file);
    }
    EXPECT_TRUE(std::filesystem::exists(server->output() / "SAPCAB_1_20240229_7.txt"));
    std::set<std::string> reasons;
    for (const std::string& line : server->logLines()) {
        const size_t at = line.find("GetFile rechazado 'SAPCAB_1_20240229_");
        if (at != std::string::npos)
            reasons.insert(line.substr(line.rfind(": ") + 2));
    }
    EXPECT_EQ(reasons, (std::set<std::string>{"no existe el archivo",
                                              "no es un archivo de las corridas del usuario"}));
}

// A generated file nobody fetched does not stay for ever: past the retention it goes.
TEST_P(SecurityTest, OutputsNobodyFetchedGoAfterTheRetention) {
    const wire::LoginReply ana = server->login();
    std::ofstream(server->output() / "SAPCAB_1_20240229_5.txt") << "viejo";
    std::ofstream(server->output() / "SAPCAB_1_20240229_6.txt") << "reciente";
    server->registerOutput("SAPCAB_1_20240229_5.txt", ana);
    server->registerOutput("SAPCAB_1_20240229_6.txt", ana);
    server->execute("UPDATE NM_SAPSA SET FEC_CREA = '2000-01-01 00:00:00' "
                    "WHERE RUT_ARCH LIKE '%_5.txt'");
    server->stop();
    server->start(); // the default retention: 7 days
    EXPECT_FALSE(std::filesystem::exists(server->output() / "SAPCAB_1_20240229_5.txt"));
    EXPECT_TRUE(std::filesystem::exists(server->output() / "SAPCAB_1_20240229_6.txt"));
    EXPECT_EQ(server->count("SELECT COUNT(*) FROM NM_SAPSA"), 1);
}

// While the server runs, an output past its retention is served no more, before any sweep
// removes it; and the sweep comes round by itself.
TEST_P(SecurityTest, AnOutputPastItsRetentionIsNotServedAndGoesWhileTheServerRuns) {
    restartServerWith(
        [](ServerOptions& options) { options.outputSweepInterval = std::chrono::hours(1); });
    const wire::LoginReply ana = server->login();
    std::ofstream(server->output() / "SAPCAB_1_20240229_5.txt") << "viejo";
    server->registerOutput("SAPCAB_1_20240229_5.txt", ana);
    server->execute("UPDATE NM_SAPSA SET FEC_CREA = '2000-01-01 00:00:00'");
    const InvokeOutcome fetched =
        server->invoke(ana.session_token(), "Generic",
                       {Array({Text("GetFile"), Text("SAPCAB_1_20240229_5.txt")}), wire::Value()});
    EXPECT_EQ(fetched.result(), 1);
    EXPECT_EQ(fetched.text(1, 0), "Archivo no encontrado: SAPCAB_1_20240229_5.txt");
    EXPECT_TRUE(std::filesystem::exists(server->output() / "SAPCAB_1_20240229_5.txt"));

    restartServerWith([](ServerOptions& options) {
        options.outputSweepInterval = std::chrono::milliseconds(20);
    });
    std::ofstream(server->output() / "SAPCAB_1_20240229_6.txt") << "viejo";
    server->registerOutput("SAPCAB_1_20240229_6.txt", ana);
    server->execute("UPDATE NM_SAPSA SET FEC_CREA = '2000-01-01 00:00:00'");
    for (int i = 0;
         i < 1000 && std::filesystem::exists(server->output() / "SAPCAB_1_20240229_6.txt"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(std::filesystem::exists(server->output() / "SAPCAB_1_20240229_6.txt"));
    EXPECT_EQ(server->count("SELECT COUNT(*) FROM NM_SAPSA"), 0);
}

TEST_P(SecurityTest, GetFileServesNothingOutsideTheOutputFolder) {
    const wire::LoginReply login = server->login();
    const std::string token = login.session_token();
    std::ofstream(server->folder() / "x") << "secreto";
    std::ofstream(server->output() / "propio.txt") << "propio";
    server->registerOutput("propio.txt", login);
    // The SQLite file, or a file in its place when the database is no file.
    const std::filesystem::path databaseFile = server->folder() / "qvorpane.db";
    if (!std::filesystem::exists(databaseFile))
        std::ofstream(databaseFile) << "base";
    std::filesystem::create_symlink(databaseFile, server->output() / "enlace.db");
    std::filesystem::create_symlink(server->folder(), server->output() / "carpeta");
    std::filesystem::create_symlink(server->output() / "propio.txt", server->output() / "bueno");
    const std::string outside = databaseFile.string();
    struct Row {
        const char* name;
        std::string path;
        std::string error; // empty: served
    };
    const Row rows[] = {
        {"../ relative to the folder", "../x", "Acceso denegado: ../x"},
        {"../ inside an absolute path", (server->output() / ".." / "x").string(),
         "Acceso denegado: " + (server->output() / ".." / "x").string()},
        {"an absolute path outside", outside, "Acceso denegado: " + outside},
        {"/etc/passwd", "/etc/passwd", "Acceso denegado: /etc/passwd"},
        // What only the disk can tell is answered as no file.
        {"a symbolic link pointing out", (server->output() / "enlace.db").string(),
         "Archivo no encontrado: " + (server->output() / "enlace.db").string()},
        {"a linked folder pointing out", "carpeta/x", "Archivo no encontrado: carpeta/x"},
        {"a link that stays inside", "bueno", ""},
        {"a file of the folder", (server->output() / "propio.txt").string(), ""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const InvokeOutcome outcome = server->invoke(
            token, "Generic", {Array({Text("GetFile"), Text(r.path)}), wire::Value()});
        ASSERT_TRUE(outcome.status.ok()) << outcome.status.error_message();
        if (r.error.empty()) {
            EXPECT_EQ(outcome.result(), 0);
            EXPECT_EQ(outcome.argument(1).array().elements(1).byte_array(), "propio");
        } else {
            EXPECT_EQ(outcome.result(), 1);
            EXPECT_EQ(outcome.text(1, 0), r.error);
            EXPECT_EQ(outcome.argument(1).array().elements_size(), 1);
        }
    }
}

using namespace std::chrono_literals;

constexpr const char* kWrong = "Usuario o contraseña incorrectos";
constexpr const char* kNoSession = "Sesión no válida o vencida";

// A clock the test moves by hand; the server's threads read it.
class ManualClock {
  public:
    using Duration = std::chrono::system_clock::duration;

    SessionStore::Clock function() const {
        return [start = m_start, offset = m_offset] { return start + Duration(offset->load()); };
    }
    void advance(Duration by) { *m_offset += by.count(); }

  private:
    std::chrono::system_clock::time_point m_start = std::chrono::system_clock::now();
    std::shared_ptr<std::atomic<Duration::rep>> m_offset =
        std::make_shared<std::atomic<Duration::rep>>(0);
};

void restartWith(ServerFixture& server, const std::function<void(ServerOptions&)>& change) {
    server.stop();
    change(server.options());
    server.start();
}

void restartWith(ServerFixture& server, const ManualClock& clock) {
    restartWith(server, [&](ServerOptions& options) { options.clock = clock.function(); });
}

// The two log-ins, each answering its refusal text: empty when the user got in.
std::string frameworkLogIn(ServerFixture& server, const std::string& user,
                           const std::string& password) {
    wire::LoginReply reply;
    const grpc::Status status = server.tryLogin(user, password, 1, &reply);
    return status.ok() ? std::string() : status.error_message();
}

std::string programLogIn(ServerFixture& server, const std::string& user,
                         const std::string& password) {
    const InvokeOutcome outcome =
        server.invoke("", "ProgramLogin",
                      {Array({Text("QVALIAS"), Text(user), Text(password), Text("A"), Int(1),
                              Text("QVorpane"), Text("127.0.0.1"), Text("SDCOM"), Text("N")}),
                       Array({}), Text("")});
    if (!outcome.status.ok())
        return outcome.status.error_message();
    return outcome.result() == 0 ? std::string() : outcome.text(2);
}

struct LogIn {
    const char* name;
    std::string (*attempt)(ServerFixture&, const std::string&, const std::string&);
};
const LogIn kLogIns[] = {{"Login", frameworkLogIn}, {"ProgramLogin", programLogIn}};

// The failures in a row the database holds for a user.
int64_t failuresOf(ServerFixture& server, const std::string& user) {
    return server.count("SELECT COALESCE(MAX(NRO_FALL), 0) FROM GN_BLOQU WHERE COD_USUA = '" +
                        user + "'");
}

size_t linesWith(ServerFixture& server, const std::string& part) {
    const auto lines = server.logLines();
    return static_cast<size_t>(std::count_if(lines.begin(), lines.end(), [&](const auto& line) {
        return line.find(part) != std::string::npos;
    }));
}

// What a call with this token answers: empty when it was served.
std::string refusalOf(ServerFixture& server, const std::string& token) {
    const InvokeOutcome outcome = server.invoke(token, "BuscarFechaServidor", {});
    if (outcome.status.ok())
        return {};
    EXPECT_EQ(outcome.status.error_code(), grpc::StatusCode::UNAUTHENTICATED);
    return outcome.status.error_message();
}

TEST_P(SecurityTest, WrongPasswordsAreDelayedThenLockTheUserOut) {
    for (const LogIn& login : kLogIns) {
        SCOPED_TRACE(login.name);
        ServerFixture target(GetParam());
        ManualClock clock;
        restartWith(target, clock);
        const auto ana = [&](const std::string& password) {
            return login.attempt(target, "ANA", password);
        };

        // Two hundred wrong passwords as fast as they come: only the first two are checked.
        for (int i = 0; i < 200; ++i)
            ASSERT_EQ(ana("adivina" + std::to_string(i)), kWrong);
        EXPECT_EQ(failuresOf(target, "ANA"), 2);
        EXPECT_EQ(ana(kDemoPassword), kWrong); // refused unchecked while delayed
        EXPECT_EQ(login.attempt(target, "LUIS", kDemoPassword), "");

        // Each failure doubles the wait, up to 30 s; an attempt a second early is not checked.
        for (int failures = 2; failures < 20; ++failures) {
            SCOPED_TRACE(failures);
            const auto wait = std::min(std::chrono::seconds(1 << (failures - 2)), 30s);
            clock.advance(wait - 1s);
            EXPECT_EQ(ana("otra"), kWrong);
            EXPECT_EQ(failuresOf(target, "ANA"), failures);
            clock.advance(1s);
            EXPECT_EQ(ana("otra"), kWrong);
            EXPECT_EQ(failuresOf(target, "ANA"), failures + 1);
        }

        // Twenty in a row lock the user out: the right password is refused the same way, also
        // after a restart; another user logs in.
        clock.advance(30s);
        EXPECT_EQ(ana(kDemoPassword), kWrong);
        target.stop();
        target.start();
        EXPECT_EQ(ana(kDemoPassword), kWrong);
        EXPECT_EQ(login.attempt(target, "LUIS", kDemoPassword), "");
        EXPECT_EQ(linesWith(target, "Login demorado user='ANA'"), 20u);
        EXPECT_EQ(linesWith(target, "Login bloqueado user=ANA hasta "), 1u);
        EXPECT_EQ(linesWith(target, "Login rechazado user=ANA: bloqueado hasta "), 2u);

        // The lock-out ends with its time; the success clears the count.
        clock.advance(15min);
        EXPECT_EQ(ana(kDemoPassword), "");
        EXPECT_EQ(failuresOf(target, "ANA"), 0);
        for (const std::string& line : target.logLines())
            EXPECT_EQ(line.find(kDemoPassword), std::string::npos) << line;
    }
}

TEST_P(SecurityTest, AnUnlockOrASuccessfulLogInStartsTheCountAgain) {
    ManualClock clock;
    restartWith(*server, clock);
    const auto ana = [&](const std::string& password) {
        clock.advance(30s); // past any delay
        return frameworkLogIn(*server, "ANA", password);
    };
    const auto fail = [&](int times) {
        for (int i = 0; i < times; ++i)
            ASSERT_EQ(ana("otra"), kWrong);
    };
    fail(20);
    EXPECT_EQ(ana(kDemoPassword), kWrong);
    {
        auto db = OpenDatabase(server->database().string()); // what the unlock command does
        UnlockUser(*db, "ana");
    }
    EXPECT_EQ(ana(kDemoPassword), "");

    fail(19);
    EXPECT_EQ(ana(kDemoPassword), "");
    EXPECT_EQ(failuresOf(*server, "ANA"), 0);
    // The pair starts again too: the failure after a success is not delayed.
    EXPECT_EQ(frameworkLogIn(*server, "ANA", "otra"), kWrong);
    EXPECT_EQ(frameworkLogIn(*server, "ANA", "otra"), kWrong);
    EXPECT_EQ(failuresOf(*server, "ANA"), 2);
    fail(17);
    EXPECT_EQ(ana(kDemoPassword), "");
}

TEST_P(SecurityTest, ALogInFloodHoldsNoPooledConnection) {
    restartWith(*server, [](ServerOptions& options) {
        options.databaseConnections = 2;
        options.connectionWait = 200ms;
        options.loginLimits.concurrentChecks = 2;
        // The stand-in check of an unknown user then takes as long as a real user's.
        options.passwordCost = PasswordCost::Interactive;
    });
    const std::string luis = server->login("LUIS").session_token();
    constexpr int kFlood = 16;
    std::vector<std::string> answers(kFlood);
    std::atomic<int> answered{0};
    std::vector<std::thread> flood;
    for (int i = 0; i < kFlood; ++i)
        flood.emplace_back([&, i] {
            answers[static_cast<size_t>(i)] =
                frameworkLogIn(*server, "X" + std::to_string(i), "adivina");
            ++answered;
        });
    // Once the first is answered, the others are waiting for their check or running it; the
    // ones past what one address may have waiting are refused at once.
    while (answered == 0)
        std::this_thread::sleep_for(1ms);
    EXPECT_EQ(refusalOf(*server, luis), "");
    for (auto& attempt : flood)
        attempt.join();
    int checked = 0;
    for (const std::string& answer : answers) {
        if (answer == kWrong)
            ++checked;
        else
            EXPECT_EQ(answer, "Servidor ocupado, intente de nuevo");
    }
    EXPECT_GE(checked, 10); // the two checks and the eight that waited for them
    EXPECT_EQ(frameworkLogIn(*server, "ANA", kDemoPassword), "");
}

// The places among the password checks that free go to the waiting addresses in turn: an
// address waits behind one check of each other address, however many its neighbour sent.
TEST(LoginGuard, PlacesGoToTheWaitingAddressesInTurn) {
    ServerLog log([](const std::string&) {});
    LoginGuard guard({.concurrentChecks = 1}, {}, log);
    std::mutex mutex;
    std::vector<std::string> order;
    std::optional<LoginGuard::CheckTurn> first(guard.waitForTurn("ipv4:10.0.0.1"));
    std::vector<std::thread> waiting;
    const auto wait = [&](const std::string& address) {
        const size_t before = guard.waitingForTurns();
        waiting.emplace_back([&, address] {
            const auto turn = guard.waitForTurn(address);
            std::lock_guard lock(mutex);
            order.push_back(address);
        });
        while (guard.waitingForTurns() == before) // in this order
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    for (int i = 0; i < 3; ++i)
        wait("ipv4:10.0.0.1");
    wait("ipv4:10.0.0.2");
    first.reset();
    for (auto& thread : waiting)
        thread.join();
    EXPECT_EQ(order, (std::vector<std::string>{"ipv4:10.0.0.1", "ipv4:10.0.0.2", "ipv4:10.0.0.1",
                                               "ipv4:10.0.0.1"}));
    // One address may have only so many waiting; another still finds room.
    std::optional<LoginGuard::CheckTurn> busy(guard.waitForTurn("ipv4:10.0.0.1"));
    std::vector<std::thread> more;
    std::atomic<int> refused{0};
    for (int i = 0; i < 12; ++i)
        more.emplace_back([&] {
            try {
                const auto turn = guard.waitForTurn("ipv4:10.0.0.1");
            } catch (const ServerError&) {
                ++refused;
            }
        });
    while (refused < 4)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::thread newcomer([&] { const auto turn = guard.waitForTurn("ipv4:10.0.0.3"); });
    busy.reset();
    newcomer.join();
    for (auto& thread : more)
        thread.join();
    EXPECT_EQ(refused, 4);
}

// Made-up names cost the server no memory of their own: a code longer than its column is
// refused before anything is kept, and the failures of other made-up names are remembered up
// to a bound, the oldest going first.
TEST_P(SecurityTest, MadeUpNamesKeepNoMemoryOfTheirOwn) {
    restartWith(*server, [](ServerOptions& options) { options.loginLimits.rememberedPairs = 50; });
    LoginGuard& guard = server->host().context().logins();
    for (int i = 0; i < 200; ++i) {
        std::string longCode = std::to_string(i) + std::string(7000, 'X');
        ASSERT_EQ(frameworkLogIn(*server, longCode, "adivina"), kWrong);
    }
    EXPECT_EQ(guard.rememberedPairs(), 0u);
    for (int i = 0; i < 200; ++i)
        ASSERT_EQ(frameworkLogIn(*server, "X" + std::to_string(i), "adivina"), kWrong);
    EXPECT_EQ(guard.rememberedPairs(), 50u);
    // Failing again under a remembered name adds nothing.
    EXPECT_EQ(frameworkLogIn(*server, "X199", "adivina"), kWrong);
    EXPECT_EQ(guard.rememberedPairs(), 50u);
    EXPECT_EQ(frameworkLogIn(*server, "ANA", kDemoPassword), "");
}

// Before any password is checked, each client address gets its share of log-in attempts and
// no more: a flood from one address is refused at once and holds no check, and the address
// gets its share again as time passes.
TEST_P(SecurityTest, AnAddressStartsItsShareOfLogInsAndNoMore) {
    ManualClock clock;
    restartWith(*server, [&](ServerOptions& options) {
        options.clock = clock.function();
        options.loginLimits.attemptsPerSecondPerAddress = 2;
        options.loginLimits.attemptBurstPerAddress = 5;
    });
    const char* const kShare = "Demasiados intentos de ingreso desde esta dirección: intente de "
                               "nuevo en unos segundos";
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(frameworkLogIn(*server, "X" + std::to_string(i), "adivina"), kWrong);
    for (const char* user : {"X9", "ANA"}) {
        wire::LoginReply reply;
        const grpc::Status refused = server->tryLogin(user, kDemoPassword, 1, &reply);
        EXPECT_EQ(refused.error_code(), grpc::StatusCode::RESOURCE_EXHAUSTED);
        EXPECT_EQ(refused.error_message(), kShare);
    }
    EXPECT_EQ(server->host().context().logins().rememberedPairs(), 5u); // nothing more kept
    const auto refusals = [&] {
        const auto lines = server->logLines();
        return std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
            return line.find("más intentos que la cuota de la dirección") != std::string::npos;
        });
    };
    EXPECT_EQ(refusals(), 1); // once, not once an attempt
    clock.advance(std::chrono::milliseconds(500));
    EXPECT_EQ(frameworkLogIn(*server, "ANA", kDemoPassword), "");
    wire::LoginReply reply;
    EXPECT_EQ(server->tryLogin("ANA", kDemoPassword, 1, &reply).error_code(),
              grpc::StatusCode::RESOURCE_EXHAUSTED);
}

// Each address its own bucket; the addresses of one IPv6 /64 network one; the least recently
// used forgotten first.
TEST(AddressBuckets, EachClientGetsItsOwnShare) {
    auto now = std::chrono::system_clock::now();
    AddressBuckets buckets(1, 2, 3, [&now] { return now; });
    using Taken = AddressBuckets::Taken;
    const struct {
        const char* name;
        const char* address;
        Taken taken;
    } rows[] = {
        {"first of a", "ipv4:10.0.0.1", Taken::Yes},
        {"second of a", "ipv4:10.0.0.1", Taken::Yes},
        {"a past its burst", "ipv4:10.0.0.1", Taken::NoFirstTime},
        {"a again", "ipv4:10.0.0.1", Taken::NoAgain},
        {"b has its own", "ipv4:10.0.0.2", Taken::Yes},
        {"an IPv6 host", "ipv6:[2001:db8:1:2::5]", Taken::Yes},
        {"another host of its /64", "ipv6:[2001:db8:1:2:ffff::9]", Taken::Yes},
        {"the /64 past its burst", "ipv6:[2001:db8:1:2::77]", Taken::NoFirstTime},
        {"another /64", "ipv6:[2001:db8:1:3::5]", Taken::Yes},
        {"a, forgotten as the least recent of three", "ipv4:10.0.0.1", Taken::Yes},
    };
    for (const auto& r : rows)
        EXPECT_EQ(buckets.take(r.address), r.taken) << r.name;
    now += std::chrono::seconds(1);
    EXPECT_EQ(buckets.take("ipv6:[2001:db8:1:3::5]"), Taken::Yes);
    EXPECT_EQ(ClientNetworkOf("ipv6:[2001:db8:1:2:3:4:5:6]"), "ipv6:[2001:db8:1:2::]");
    EXPECT_EQ(ClientNetworkOf("ipv4:10.0.0.1"), "ipv4:10.0.0.1");
}

// An address whose checked attempts keep failing waits behind the others (its log-ins go
// after theirs); a success, or ten quiet minutes, clear it.
TEST(AddressBuckets, AnAddressThatKeepsFailingIsNoLongerRested) {
    auto now = std::chrono::system_clock::now();
    AddressBuckets buckets(0, 0, 8, [&now] { return now; });
    const std::string guesser = "ipv4:10.0.0.9";
    EXPECT_TRUE(buckets.rested(guesser)) << "unknown";
    buckets.noteFailure(guesser);
    buckets.noteFailure(guesser);
    EXPECT_TRUE(buckets.rested(guesser)) << "a person mistypes twice";
    buckets.noteFailure(guesser);
    EXPECT_FALSE(buckets.rested(guesser));
    EXPECT_TRUE(buckets.rested("ipv4:10.0.0.10")) << "its neighbour";
    now += std::chrono::minutes(11);
    EXPECT_TRUE(buckets.rested(guesser)) << "quiet for a while";
    for (int i = 0; i < 3; ++i)
        buckets.noteFailure(guesser);
    EXPECT_FALSE(buckets.rested(guesser));
    buckets.noteSuccess(guesser);
    EXPECT_TRUE(buckets.rested(guesser));
}

TEST_P(SecurityTest, ASessionEndsWhenAnotherProcessChangesItsUser) {
    struct Row {
        const char* name;
        std::function<void(ServerFixture&)> change;
        std::function<void(ServerFixture&)> undo; ///< the user back as it was
    };
    const Row rows[] = {
        {"set-password",
         [](ServerFixture& s) {
             auto db = OpenDatabase(s.database().string());
             SetPassword(*db, "ana", Password("nueva"), PasswordCost::Minimum);
         },
         {}},
        {"deactivated",
         [](ServerFixture& s) {
             s.execute("UPDATE GN_USUAR SET IND_ACTI = 'N' WHERE COD_USUA = 'ANA'");
         },
         [](ServerFixture& s) {
             s.execute("UPDATE GN_USUAR SET IND_ACTI = 'S' WHERE COD_USUA = 'ANA'");
         }},
        {"the session's company taken away",
         [](ServerFixture& s) {
             s.execute("DELETE FROM GN_USEMP WHERE COD_USUA = 'ANA' AND COD_EMPR = 1");
         },
         [](ServerFixture& s) {
             s.execute("INSERT INTO GN_USEMP (COD_USUA, COD_EMPR) VALUES ('ANA', 1)");
         }},
        {"row deleted",
         [](ServerFixture& s) {
             s.execute("DELETE FROM GN_USEMP WHERE COD_USUA = 'ANA'; "
                       "DELETE FROM GN_USUAR WHERE COD_USUA = 'ANA'");
         },
         [](ServerFixture& s) {
             auto db = OpenDatabase(s.database().string());
             AddUser(*db, {"ANA", "Ana", "A", {1}}, kDemoPassword, PasswordCost::Minimum);
         }},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        ServerFixture target(GetParam());
        ManualClock clock;
        restartWith(target, clock);
        const std::string ana = target.login("ANA").session_token();
        const std::string luis = target.login("LUIS").session_token();
        ASSERT_EQ(refusalOf(target, ana), "");
        r.change(target);
        clock.advance(target.options().sessionRecheck);
        EXPECT_EQ(refusalOf(target, ana), kNoSession);
        EXPECT_EQ(refusalOf(target, luis), "");
        if (r.undo) {
            r.undo(target);
            clock.advance(target.options().sessionRecheck);
            EXPECT_EQ(refusalOf(target, ana), kNoSession);
        }
        target.stop();
        target.start();
        EXPECT_EQ(refusalOf(target, ana), kNoSession);
        EXPECT_EQ(refusalOf(target, luis), "");
    }
}

TEST_P(SecurityTest, LogoutAndIdlenessEndASession) {
    ManualClock clock;
    restartWith(*server, clock);
    const std::string token = server->login().session_token();
    EXPECT_TRUE(server->logout(token).ok());
    EXPECT_EQ(refusalOf(*server, token), kNoSession);
    for (const std::string& gone : {token, std::string()}) {
        const grpc::Status again = server->logout(gone);
        EXPECT_EQ(again.error_code(), grpc::StatusCode::UNAUTHENTICATED);
        EXPECT_EQ(again.error_message(), kNoSession);
    }
    EXPECT_EQ(linesWith(*server, "Logout user=ANA session="), 1u);

    // Used before its idle timeout each time, a session lives on; left idle, it ends.
    const std::string idle = server->login().session_token();
    const auto timeout = server->options().sessionIdleTimeout;
    for (int i = 0; i < 3; ++i) {
        clock.advance(timeout - 1min);
        EXPECT_EQ(refusalOf(*server, idle), "");
    }
    clock.advance(timeout);
    EXPECT_EQ(refusalOf(*server, idle), kNoSession);

    server->stop();
    server->start();
    EXPECT_EQ(refusalOf(*server, token), kNoSession);
    EXPECT_EQ(refusalOf(*server, idle), kNoSession);
}

// Behind a load balancer the calls of a session go to either server of one database: in use
// on one, it is not idle on the other, and left idle it ends on both.
TEST_P(SecurityTest, ASessionInUseOnOneServerIsNotIdleOnAnother) {
    ManualClock clock;
    restartWith(*server, clock);
    const auto other = AppServerHost::StartInProcess(server->options());
    const auto stub = wire::AppServer::NewStub(other->inProcessChannel());
    const auto refusalOnOther = [&](const std::string& token) {
        grpc::ClientContext context;
        context.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(60));
        context.AddMetadata("x-qv-session", token);
        wire::InvokeRequest request;
        request.set_operation("BuscarFechaServidor");
        auto reader = stub->Invoke(&context, request);
        wire::InvokeReplyPart part;
        while (reader->Read(&part)) {
        }
        const grpc::Status status = reader->Finish();
        return status.ok() ? std::string() : status.error_message();
    };
    const std::string token = server->login().session_token();
    EXPECT_EQ(refusalOnOther(token), "");
    const auto timeout = server->options().sessionIdleTimeout;
    for (int i = 0; i < 3; ++i) {
        clock.advance(timeout - 1min);
        EXPECT_EQ(refusalOf(*server, token), "");
    }
    EXPECT_EQ(refusalOnOther(token), "");
    clock.advance(timeout);
    EXPECT_EQ(refusalOnOther(token), kNoSession);
    EXPECT_EQ(refusalOf(*server, token), kNoSession);
}

// One user floods the server: two sessions run four endless queries each, a third holds four
// streams it never reads and opens a hundred more. Another user still logs in and lists at
// once; the times are printed (the benchmark bench_server_attacks measures them).
TEST_P(SecurityTest, AFloodOfOneUserLeavesTheServerToTheOthers) {
    if (TestsOnPostgres())
        GTEST_SKIP() << "a PostgreSQL cursor answers a batch at a time, not row by row";
    // Readers enough for the twelve calls within the user's half of them.
    restartServerWith([](ServerOptions& options) { options.databaseConnections = 24; });
    std::vector<std::unique_ptr<ProviderCall>> flood;
    for (int session = 0; session < 2; ++session) {
        const std::string token = server->login("ANA").session_token();
        for (int i = 0; i < 4; ++i)
            flood.push_back(std::make_unique<ProviderCall>(*server, token, kHeavyQuery));
    }
    const std::string streaming = server->login("ANA").session_token();
    for (int i = 0; i < 4; ++i)
        flood.push_back(std::make_unique<ProviderCall>(*server, streaming, kHugeListing));
    for (auto& call : flood)
        call->waitUntilAnswered();
    std::vector<std::unique_ptr<ProviderCall>> more;
    for (int i = 0; i < 100; ++i)
        more.push_back(std::make_unique<ProviderCall>(*server, streaming, kHugeListing));
    // A hundred calls at once may also meet gRPC's own bound on the server's threads, which
    // refuses them the same way before the session's count does.
    int refused = 0;
    std::string others;
    for (auto& call : more) {
        const grpc::Status status = call->firstAnswer();
        const bool refusal = status.error_code() == grpc::StatusCode::RESOURCE_EXHAUSTED &&
                             (status.error_message() == kTooManyCalls ||
                              status.error_message() == "Server Threadpool Exhausted");
        refused += refusal;
        if (!refusal)
            others += std::to_string(status.error_code()) + " " + status.error_message() + "\n";
    }
    EXPECT_EQ(refused, 100) << others;

    const auto loggingIn = std::chrono::steady_clock::now();
    const std::string luis = server->login("LUIS").session_token();
    const double loginMs = millisecondsSince(loggingIn);
    const auto listing = std::chrono::steady_clock::now();
    const ProviderOutcome rows =
        server->open(luis, "DtsPNmSapMc", kSapMcText,
                     {Param("P_COD_EMPR", Int16(1)), Param("P_FEC_PROC", Date(kSecondDate))});
    const double listingMs = millisecondsSince(listing);
    std::cout << "[ flood    ] another user's log-in " << loginMs << " ms, listing of "
              << rows.rows.size() << " rows " << listingMs << " ms\n";
    EXPECT_TRUE(rows.status.ok()) << rows.status.error_message();
    EXPECT_EQ(rows.rows.size(), static_cast<size_t>(demo::kSecondDateRecords));
    for (auto& call : flood)
        EXPECT_EQ(call->cancel().error_code(), grpc::StatusCode::CANCELLED);
}

// With the fewest readers the server takes (a machine of four cores or less), one user's eight
// heavy queries over two sessions hold only three quarters of them: the two beyond wait for
// that user's own and are refused as busy, while another user lists at once.
TEST_P(SecurityTest, OneUserLeavesAQuarterOfTheReadersToTheOthers) {
    if (TestsOnPostgres())
        GTEST_SKIP() << "a PostgreSQL cursor answers a batch at a time, not row by row";
    restartServerWith([](ServerOptions& options) {
        options.databaseConnections = 8;
        options.connectionWait = std::chrono::seconds(3);
    });
    std::vector<std::unique_ptr<ProviderCall>> running, held;
    const std::string first = server->login("ANA").session_token();
    for (int i = 0; i < 4; ++i) {
        running.push_back(std::make_unique<ProviderCall>(*server, first, kHeavyQuery));
        running.back()->waitUntilAnswered();
    }
    const std::string second = server->login("ANA").session_token();
    for (int i = 0; i < 2; ++i) {
        running.push_back(std::make_unique<ProviderCall>(*server, second, kHeavyQuery));
        running.back()->waitUntilAnswered();
    }
    for (int i = 0; i < 2; ++i)
        held.push_back(std::make_unique<ProviderCall>(*server, second, kHeavyQuery));
    std::this_thread::sleep_for(std::chrono::milliseconds(200)); // they reach the pool

    const std::string luis = server->login("LUIS").session_token();
    const auto listing = std::chrono::steady_clock::now();
    const ProviderOutcome rows =
        server->open(luis, "DtsPNmSapMc", kSapMcText,
                     {Param("P_COD_EMPR", Int16(1)), Param("P_FEC_PROC", Date(kSecondDate))});
    std::cout << "[ share    ] another user's listing beside eight heavy queries on eight "
                 "readers: "
              << millisecondsSince(listing) << " ms\n";
    EXPECT_TRUE(rows.status.ok()) << rows.status.error_message();
    EXPECT_EQ(rows.rows.size(), static_cast<size_t>(demo::kSecondDateRecords));
    for (auto& call : held) {
        const grpc::Status status = call->firstAnswer();
        EXPECT_EQ(status.error_code(), grpc::StatusCode::RESOURCE_EXHAUSTED);
        EXPECT_EQ(status.error_message(), "Servidor ocupado, intente de nuevo");
    }
    for (auto& call : running)
        EXPECT_EQ(call->cancel().error_code(), grpc::StatusCode::CANCELLED);
}

// The calls of one session beyond the limit are refused at once, whatever they are; another
// session of the same user is not held back, and the session calls again once one ends.
TEST_P(SecurityTest, ASessionRunsAtMostFourCallsAtOnce) {
    const std::string token = server->login("ANA").session_token();
    const std::string other = server->login("ANA").session_token();
    std::vector<std::unique_ptr<ProviderCall>> running;
    for (int i = 0; i < 4; ++i) {
        running.push_back(std::make_unique<ProviderCall>(*server, token, kHugeListing));
        running.back()->waitUntilAnswered();
    }
    struct Row {
        const char* name;
        std::function<grpc::Status(const std::string&)> call;
    };
    const Row rows[] = {
        {"a listing",
         [&](const std::string& t) { return server->open(t, "DtsPTemporal", "SELECT 1").status; }},
        {"an operation",
         [&](const std::string& t) { return server->invoke(t, "BuscarFechaServidor", {}).status; }},
        {"a stream",
         [&](const std::string& t) {
             return ProviderCall(*server, t, kHugeListing).firstAnswer();
         }},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const grpc::Status refused = r.call(token);
        EXPECT_EQ(refused.error_code(), grpc::StatusCode::RESOURCE_EXHAUSTED);
        EXPECT_EQ(refused.error_message(), kTooManyCalls);
        const grpc::Status elsewhere = r.call(other);
        EXPECT_NE(elsewhere.error_code(), grpc::StatusCode::RESOURCE_EXHAUSTED)
            << elsewhere.error_message();
    }
    running.front()->cancel();
    const grpc::Status again = ListsAgainSoon(*server, token);
    EXPECT_TRUE(again.ok()) << again.error_message();
}

// A user may log in as often as it likes: over all its sessions it runs at most its number of
// calls at once (here sixteen), so that its streams never take every thread of the server.
// Another user still logs in and lists.
TEST_P(SecurityTest, AUserRunsAtMostItsCallsOverAllItsSessions) {
    if (TestsOnPostgres())
        GTEST_SKIP() << "a PostgreSQL cursor answers a batch at a time, not row by row";
    restartServerWith([](ServerOptions& options) {
        options.databaseConnections = 32;
        options.callsPerUser = 16;
    });
    std::vector<std::unique_ptr<ProviderCall>> running;
    for (int session = 0; session < 4; ++session) {
        const std::string token = server->login("ANA").session_token();
        for (int i = 0; i < 4; ++i) {
            running.push_back(std::make_unique<ProviderCall>(*server, token, kHugeListing));
            running.back()->waitUntilAnswered();
        }
    }
    const std::string fifth = server->login("ANA").session_token();
    for (int i = 0; i < 20; ++i) {
        const grpc::Status refused = ProviderCall(*server, fifth, kHugeListing).firstAnswer();
        EXPECT_EQ(refused.error_code(), grpc::StatusCode::RESOURCE_EXHAUSTED);
        EXPECT_EQ(refused.error_message(), "Demasiadas llamadas a la vez de este usuario (máximo "
                                           "16): espere a que terminen las que están en curso");
    }
    const std::string luis = server->login("LUIS").session_token();
    EXPECT_EQ(refusalOf(*server, luis), "");
    EXPECT_TRUE(server->open(luis, "DtsPTemporal", "SELECT 1").status.ok());

    running.front()->cancel();
    const grpc::Status again = ListsAgainSoon(*server, fifth);
    EXPECT_TRUE(again.ok()) << again.error_message();
}

// A stream whose client stops reading is cancelled and gives its pooled connection back: with
// one ordinary connection, another user's listing waits for it and then runs. A query that is
// only slow between writes is no stalled stream.
TEST_P(SecurityTest, AStreamNobodyReadsIsCancelledAndItsConnectionReturned) {
    constexpr auto kStall = std::chrono::milliseconds(300);
    restartServerWith([&](ServerOptions& options) {
        options.databaseConnections = 2; // the readers': the slow and the unread stream
        options.connectionWait = std::chrono::seconds(20);
        options.stalledStreamLimit = kStall;
    });
    {
        auto db = OpenDatabase(server->database().string()); // a user may hold one reader here
        AddUser(*db, {"PEDRO", "Pedro", "U", {1}}, kDemoPassword, PasswordCost::Minimum);
    }
    const wire::LoginReply ana = server->login("ANA");
    ProviderCall slow(*server, server->login("PEDRO").session_token(), kHeavyQuery);
    grpc::Status slowStatus;
    std::thread reading([&] { slowStatus = slow.finish(); });
    ProviderCall unread(*server, ana.session_token(), kHugeListing);
    unread.waitUntilAnswered();

    const std::string luis = server->login("LUIS").session_token();
    const auto start = std::chrono::steady_clock::now();
    const ProviderOutcome listed =
        server->open(luis, "DtsPTemporal", "SELECT nom_pais FROM gn_paise");
    std::cout << "[ stalled  ] listing behind an unread stream: " << millisecondsSince(start)
              << " ms (limit " << kStall.count() << " ms)\n";
    EXPECT_TRUE(listed.status.ok()) << listed.status.error_message();
    EXPECT_FALSE(listed.rows.empty());
    EXPECT_EQ(unread.finish().error_code(), grpc::StatusCode::CANCELLED);

    std::this_thread::sleep_for(4 * kStall);
    std::vector<std::string> cancelled;
    for (const std::string& line : server->logLines()) {
        if (line.rfind("cancelada ", 0) == 0)
            cancelled.push_back(line);
    }
    ASSERT_EQ(cancelled.size(), 1u);
    EXPECT_NE(cancelled[0].find(
                  "OpenProvider DtsPNmSapMc session=" + std::to_string(ana.session_id()) + " "),
              std::string::npos)
        << cancelled[0];
    EXPECT_NE(cancelled[0].find("su cliente no leyó nada en 300 ms"), std::string::npos)
        << cancelled[0];
    slow.stop();
    reading.join();
    EXPECT_EQ(slowStatus.error_code(), grpc::StatusCode::CANCELLED);
}

// A figure of this process's /proc status ("Threads", "VmRSS" in KB).
size_t statusOfProcess(const std::string& field) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind(field + ":", 0) == 0)
            return std::stoul(line.substr(field.size() + 1));
    }
    return 0;
}

// What another user does while the server is busy: each of its calls, by name, and how it
// ended.
std::vector<std::pair<std::string, grpc::Status>> anotherUsersCalls(ServerFixture& server) {
    std::vector<std::pair<std::string, grpc::Status>> calls;
    {
        const IdentityConfig identity;
        wire::HelloRequest request;
        request.mutable_identity()->set_server_guid(identity.dcomClassId);
        request.mutable_identity()->set_server_name(identity.dcomName);
        wire::HelloReply reply;
        grpc::ClientContext context;
        calls.emplace_back("Hello", server.stub().Hello(&context, request, &reply));
    }
    wire::LoginReply luis;
    calls.emplace_back("Login", server.tryLogin("LUIS", kDemoPassword, 1, &luis));
    calls.emplace_back("Invoke",
                       server.invoke(luis.session_token(), "BuscarFechaServidor", {}).status);
    calls.emplace_back("listing",
                       server.open(luis.session_token(), "DtsPTemporal", "SELECT 1").status);
    calls.emplace_back("Logout", server.logout(luis.session_token()));
    return calls;
}

// A stream keeps no thread while its client reads nothing: with hundreds of them open and
// unread (several times the threads the server has), it has about the threads it had before,
// and another user's calls are answered. (bench_server_attacks holds a thousand.)
TEST_P(SecurityTest, UnreadStreamsHoldNoThread) {
    if (TestsOnPostgres())
        GTEST_SKIP() << "the tests' PostgreSQL cluster takes far fewer connections";
    constexpr int kStreams = 300;
    restartServerWith([](ServerOptions& options) {
        options.databaseConnections = 420; // readers enough, within one user's share of them
        options.callsPerSession = 0;
        options.callsPerUser = 0;
    });
    const std::string ana = server->login("ANA").session_token();
    const size_t before = statusOfProcess("Threads");
    const size_t memoryBefore = statusOfProcess("VmRSS");
    // Rows small enough, and no table (whose pages each reader would cache), that the unread
    // streams hold little; many enough to fill any window.
    std::string digits = "SELECT 0 AS x";
    for (int digit = 1; digit < 10; ++digit)
        digits += " UNION ALL SELECT " + std::to_string(digit);
    std::string manyRows = "SELECT a.x FROM (" + digits + ") a";
    for (const char* name : {"b", "c", "d", "e", "f"})
        manyRows += std::string(", (") + digits + ") " + name;
    // A hundred at a time: more at once from one address than its share of the waiting calls
    // would be refused.
    std::vector<std::unique_ptr<ProviderCall>> streams;
    int served = 0;
    while (streams.size() < kStreams) {
        const size_t first = streams.size();
        for (int i = 0; i < 100; ++i)
            streams.push_back(std::make_unique<ProviderCall>(*server, ana, manyRows));
        for (size_t i = first; i < streams.size(); ++i)
            served += streams[i]->served();
    }
    EXPECT_EQ(served, kStreams);
    const size_t during = statusOfProcess("Threads");
    std::cout << "[ unread   ] threads: " << before << " before, " << during << " with " << kStreams
              << " unread streams, which take "
              << (statusOfProcess("VmRSS") - memoryBefore) / kStreams
              << " KB each (server and client)\n";
    // gRPC adds a few threads of its own under load; a thread per stream would be hundreds.
    EXPECT_LT(during, before + kStreams / 5);
    for (const auto& [name, status] : anotherUsersCalls(*server))
        EXPECT_TRUE(status.ok()) << name << ": " << status.error_message();

    for (auto& stream : streams)
        EXPECT_EQ(stream->cancel().error_code(), grpc::StatusCode::CANCELLED);
}

// A client that cancels a stream midway gives its pooled connection back at once, whether the
// server was writing a part or making the next: with one reader for the user, the next
// listing gets it.
TEST_P(SecurityTest, AStreamCancelledMidwayGivesItsConnectionBack) {
    restartServerWith([](ServerOptions& options) {
        options.databaseConnections = 2; // the user may hold one reader
        options.connectionWait = std::chrono::seconds(5);
    });
    const std::string ana = server->login("ANA").session_token();
    // A PostgreSQL cursor answers a batch at a time: the heavy query's first row never comes.
    std::vector<const char*> texts = {kHugeListing};
    if (!TestsOnPostgres())
        texts.push_back(kHeavyQuery);
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        for (int i = 0; i < 5; ++i) {
            ProviderCall stream(*server, ana, text);
            EXPECT_EQ(stream.firstAnswer().error_code(), grpc::StatusCode::CANCELLED);
            const ProviderOutcome listed = server->open(ana, "DtsPTemporal", "SELECT 1");
            EXPECT_TRUE(listed.status.ok()) << listed.status.error_message();
        }
    }
}

// An Invoke whose answer is waited for only when the test says so.
class InvokeCall {
  public:
    InvokeCall(ServerFixture& server, const std::string& token, const std::string& operation,
               std::vector<wire::Value> arguments) {
        wire::InvokeRequest request;
        request.set_operation(operation);
        for (auto& argument : arguments)
            *request.add_arguments() = std::move(argument);
        m_context.AddMetadata("x-qv-session", token);
        m_reader = server.stub().Invoke(&m_context, request);
        m_finished = std::async(std::launch::async, [this] {
            wire::InvokeReplyPart part;
            while (m_reader->Read(&part)) {
            }
            return m_reader->Finish();
        });
    }
    ~InvokeCall() { cancel(); }
    InvokeCall(const InvokeCall&) = delete;
    InvokeCall& operator=(const InvokeCall&) = delete;

    bool running() const {
        return m_finished.wait_for(std::chrono::seconds(0)) == std::future_status::timeout;
    }
    grpc::Status cancel() {
        m_context.TryCancel();
        return m_finished.valid() ? m_finished.get() : grpc::Status::CANCELLED;
    }

  private:
    grpc::ClientContext m_context;
    std::unique_ptr<grpc::ClientReader<wire::InvokeReplyPart>> m_reader;
    std::future<grpc::Status> m_finished;
};

// Operations that run long (generations that never end) leave the server to the others:
// while they run, another user says hello, logs in, runs an operation and lists.
TEST_P(SecurityTest, LongOperationsDoNotHoldUpTheOthers) {
    if (TestsOnPostgres())
        GTEST_SKIP() << "a PostgreSQL cursor answers a batch at a time, not row by row";
    restartServerWith([](ServerOptions& options) {
        options.databaseConnections = 24;
        options.generator = MakeSapGenerator();
    });
    std::vector<std::unique_ptr<InvokeCall>> running;
    for (int session = 0; session < 2; ++session) {
        const wire::LoginReply ana = server->login("ANA");
        for (int i = 0; i < 4; ++i)
            running.push_back(std::make_unique<InvokeCall>(
                *server, ana.session_token(), "Procesar",
                std::vector<wire::Value>{
                    ProcesarInput("SELECT a.* FROM NM_SAPMC a, NM_SAPMC b, NM_SAPMC c WHERE "
                                  "a.COD_EMPR = :P_COD_EMPR AND a.FEC_PROC = :P_FEC_PROC",
                                  kFirstDate, ana.session_id()),
                    Array({}), Text("")}));
    }
    for (const auto& [name, status] : anotherUsersCalls(*server))
        EXPECT_TRUE(status.ok()) << name << ": " << status.error_message();
    for (auto& call : running) {
        EXPECT_TRUE(call->running());
        EXPECT_EQ(call->cancel().error_code(), grpc::StatusCode::CANCELLED);
    }
}

// Listings read from connections of their own: while they hold every one, a short call that
// needs the database is answered at once, and a reader's connection writes nothing.
TEST_P(SecurityTest, LongReadersLeaveTheConnectionsOfShortCalls) {
    restartServerWith([&](ServerOptions& options) {
        options.databaseConnections = 2; // one ordinary, one kept for log-ins; two readers
        options.connectionWait = std::chrono::milliseconds(200);
    });
    const std::string ana = server->login("ANA").session_token();
    ProviderCall first(*server, ana, kHugeListing);
    // Another user's, so that no user's share of the readers holds it back.
    ProviderCall second(*server, server->login("LUIS").session_token(), kHugeListing);
    first.waitUntilAnswered();
    second.waitUntilAnswered();
    const InvokeOutcome last =
        server->invoke(ana, "UltimaCorrida", {Array({Int(1), Date(45351)}), Array({}), Text("")});
    EXPECT_TRUE(last.status.ok()) << last.status.error_message();
    EXPECT_EQ(last.result(), 0);
    first.stop();
    second.stop();
    first.finish();
    second.finish();

    // The server gives the readers back a moment after the clients let go (on PostgreSQL once
    // the cursor is rolled back), which may take longer than the pool's short wait here.
    std::optional<ConnectionPool::Lease> reader;
    for (int attempt = 0; attempt < 50 && !reader; ++attempt) {
        try {
            reader.emplace(server->host().context().readers().acquire());
        } catch (const ServerError&) {
        }
    }
    ASSERT_TRUE(reader) << "the readers were not given back";
    EXPECT_FALSE(QueryRow(**reader, "SELECT COUNT(*) FROM NM_SAPMC").empty());
    // On PostgreSQL a reader writes the confinement's key; its client texts run READ ONLY.
    if (!TestsOnPostgres()) {
        EXPECT_THROW(Execute(**reader, "DELETE FROM NM_SAPMC"), ServerError);
    }
}

// A statement stops at the server's time limit though the client would wait longer, in a
// listing as in a generation; the next call of the session runs as usual.
TEST_P(SecurityTest, AStatementStopsAtTheServersTimeLimit) {
    restartServerWith([](ServerOptions& options) {
        options.statementTimeLimit = std::chrono::milliseconds(300);
        options.generator = MakeSapGenerator();
    });
    const wire::LoginReply ana = server->login("ANA");
    const std::string limit = "La consulta superó el tiempo máximo de 300 ms y se canceló";

    const ProviderOutcome listed = server->open(ana.session_token(), "DtsPNmSapMc", kEndlessCount);
    EXPECT_EQ(listed.status.error_code(), grpc::StatusCode::RESOURCE_EXHAUSTED);
    EXPECT_EQ(listed.status.error_message(), limit);

    const InvokeOutcome run = server->invoke(
        ana.session_token(), "Procesar",
        {ProcesarInput("SELECT a.* FROM NM_SAPMC a, NM_SAPMC b, NM_SAPMC c WHERE a.COD_EMPR = "
                       ":P_COD_EMPR AND a.FEC_PROC = :P_FEC_PROC",
                       kFirstDate, ana.session_id()),
         Array({}), Text("")});
    ASSERT_TRUE(run.status.ok()) << run.status.error_message();
    EXPECT_EQ(run.result(), 2);
    EXPECT_EQ(run.text(2), "No se generó la interfaz: " + limit);

    // Short, so that even a slow build runs it within the limit.
    const ProviderOutcome after =
        server->open(ana.session_token(), "DtsPNmSapMc", "SELECT COUNT(*) FROM NM_SAPMC");
    ASSERT_TRUE(after.status.ok()) << after.status.error_message();
    EXPECT_EQ(TextOf(after.rows.at(0).values(0)),
              std::to_string(demo::kFirstDateRecords + demo::kSecondDateRecords +
                             demo::kSecondCompanyRecords));
}

// Values that would take gigabytes are refused before they are built: by width, by growth,
// by aggregation, and many values in one row; in a listing and in a generation.
TEST_P(SecurityTest, NoQueryMakesTheServerHoldHugeValues) {
    if (TestsOnPostgres())
        GTEST_SKIP() << "PostgreSQL's forms are in NoPostgresQueryMakesTheServerHoldHugeValues";
    restartServerWith([](ServerOptions& options) { options.generator = MakeSapGenerator(); });
    const wire::LoginReply ana = server->login("ANA");
    std::string wideRow = "SELECT ";
    for (int i = 0; i < 600; ++i)
        wideRow += std::string(i ? ", " : "") + "printf('%.*c', 32000, 'x')";
    struct Row {
        const char* name;
        std::string text;
        std::string message;
    };
    const Row rows[] = {
        {"printf with a huge width", "SELECT printf('%.*c', 1000000000, 'x')", kValueTooBig},
        {"two huge formats in one row",
         "SELECT format('%1000000000d', 1), format('%1000000000d', 2)", kValueTooBig},
        {"a value grown by replace",
         "SELECT replace(printf('%.*c', 30000, 'x'), 'x', 'xxxxxxxxxx')", kValueTooBig},
        {"an aggregate over a self-join",
         "SELECT group_concat(a.COD_CUEN) FROM NM_SAPMC a, NM_SAPMC b", kValueTooBig},
        {"a row of many values within the limit", wideRow,
         "La fila 1 del resultado ocupa más de 16 MB, el máximo que admite el servidor"},
        {"a text longer than the limit", "SELECT 1 /*" + std::string(40000, '*') + "*/",
         "El texto de la consulta tiene más de 32 KB, el máximo que admite el servidor"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const ProviderOutcome outcome = server->open(ana.session_token(), "DtsPNmSapMc", r.text);
        EXPECT_EQ(outcome.status.error_code(), grpc::StatusCode::RESOURCE_EXHAUSTED);
        EXPECT_EQ(outcome.status.error_message(), r.message);
    }
    const InvokeOutcome run = server->invoke(
        ana.session_token(), "Procesar",
        {ProcesarInput("SELECT *, printf('%.*c', 1000000000, 'x') AS OBS_ERVA FROM NM_SAPMC",
                       kFirstDate, ana.session_id()),
         Array({}), Text("")});
    EXPECT_EQ(run.result(), 2);
    EXPECT_EQ(run.text(2), std::string("No se generó la interfaz: ") + kValueTooBig);
}

// A text doubled by nested WITHs, one step a WITH: 16 bytes times 2 to the `steps`, as a
// client text (which starts with SELECT).
std::string doubledText(int steps, const std::string& select) {
    std::string sql = "WITH a0 AS (SELECT CAST('0123456789abcdef' AS text) AS s)";
    for (int i = 1; i <= steps; ++i)
        sql += ", a" + std::to_string(i) + " AS (SELECT s || s AS s FROM a" +
               std::to_string(i - 1) + ")";
    return "SELECT * FROM (" + sql + " " + select + " FROM a" + std::to_string(steps) + ") AS w";
}

// On PostgreSQL the database itself refuses a value beyond the cap before sending it, and
// the server takes rows in batches bounded by the widest rows the columns can make.
TEST_P(SecurityTest, NoPostgresQueryMakesTheServerHoldHugeValues) {
    if (!TestsOnPostgres())
        GTEST_SKIP() << "SQLite's forms are in NoQueryMakesTheServerHoldHugeValues";
    restartServerWith([](ServerOptions& options) { options.generator = MakeSapGenerator(); });
    const wire::LoginReply ana = server->login("ANA");
    std::string wideRow = "SELECT s";
    for (int i = 1; i < 600; ++i)
        wideRow += ", s";
    struct Row {
        const char* name;
        std::string text;
        std::string message;
    };
    const Row rows[] = {
        {"8 MB of nested WITHs, cross-joined with 64 rows",
         "SELECT * FROM (" + doubledText(19, "SELECT s") + ") AS d, " +
             "(SELECT COD_CUEN FROM NM_SAPMC LIMIT 64) AS t",
         kValueTooBig},
        {"just past the cap", doubledText(11, "SELECT s || 'x' AS s"), kValueTooBig},
        {"a numeric of a hundred thousand digits", "SELECT 1e100000::numeric AS n", kValueTooBig},
        {"bytes past the cap", doubledText(12, "SELECT CAST(s AS bytea)"), kValueTooBig},
        {"a row of many values within the cap", doubledText(11, wideRow),
         "La fila 1 del resultado ocupa más de 16 MB, el máximo que admite el servidor"},
        {"a text longer than the limit", "SELECT 1 /*" + std::string(40000, '*') + "*/",
         "El texto de la consulta tiene más de 32 KB, el máximo que admite el servidor"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const ProviderOutcome outcome = server->open(ana.session_token(), "DtsPNmSapMc", r.text);
        EXPECT_EQ(outcome.status.error_code(), grpc::StatusCode::RESOURCE_EXHAUSTED);
        EXPECT_EQ(outcome.status.error_message(), r.message);
    }
    // At the cap exactly, a value passes.
    const ProviderOutcome atTheCap =
        server->open(ana.session_token(), "DtsPNmSapMc", doubledText(11, "SELECT s"));
    ASSERT_TRUE(atTheCap.status.ok()) << atTheCap.status.error_message();
    EXPECT_EQ(TextOf(atTheCap.rows.at(0).values(0)).size(), size_t{32} << 10);
    const InvokeOutcome run =
        server->invoke(ana.session_token(), "Procesar",
                       {ProcesarInput("SELECT m.*, d.s AS OBS_ERVA FROM NM_SAPMC m, (" +
                                          doubledText(12, "SELECT s") + ") AS d",
                                      kFirstDate, ana.session_id()),
                        Array({}), Text("")});
    EXPECT_EQ(run.result(), 2);
    EXPECT_EQ(run.text(2), std::string("No se generó la interfaz: ") + kValueTooBig);

    // A sort beyond the reader's memory goes to temporary files, as far as the database's
    // own bound on them (made small here).
    auto admin = OpenPostgres(PgTestCluster::AdminUri(server->database().string()));
    admin->executeScript("DO $$ BEGIN EXECUTE format('ALTER ROLE qv_lee_nm_sapmc IN DATABASE %I "
                         "SET temp_file_limit = %L', current_database(), '1MB'); END $$");
    server->stop();
    server->start();
    const ProviderOutcome sorted = server->open(
        server->login("ANA").session_token(), "DtsPNmSapMc",
        "SELECT a.COD_CUEN, a.NIT_TERC FROM NM_SAPMC a, (SELECT 1 FROM NM_SAPMC LIMIT 100) AS b "
        "ORDER BY 1, 2");
    EXPECT_EQ(sorted.status.error_code(), grpc::StatusCode::RESOURCE_EXHAUSTED);
    EXPECT_NE(sorted.status.error_message().find("temp_file_limit"), std::string::npos)
        << sorted.status.error_message();
}

// A document longer than the line limit is rejected with its error line as soon as it passes
// it, and the others are generated as usual; a record query joined with itself, which makes
// every document huge, gets one such line each.
TEST_P(SecurityTest, ADocumentLongerThanTheLimitIsRejectedNotHeld) {
    const std::string selfJoin =
        "SELECT a.* FROM NM_SAPMC a JOIN NM_SAPMC b ON b.FEC_PROC = a.FEC_PROC AND "
        "b.IDE_DOCU = a.IDE_DOCU WHERE a.COD_EMPR = :P_COD_EMPR AND a.FEC_PROC = :P_FEC_PROC";
    struct Row {
        const char* name;
        std::string query;
        double date;
        size_t lineLimit;
        int32_t result;
        std::string text;
        std::string errorLine; // one of the error lines
        int64_t tooLong;       // documents rejected for their length
    };
    const Row rows[] = {
        {"the demo's document of 1,200 lines", kSapMcText, kSecondDate, 1000, 1,
         "75 documentos, 1200 líneas, 1 rechazados, 0 en cero",
         "<b>950</b>  Documento 950 del 29/02/2024: tiene más de 1000 líneas, más de las que el "
         "servidor admite en un documento.",
         1},
        {"every document joined with itself", selfJoin, kFirstDate, 200, 2,
         "Ningún documento pasó las validaciones: 79 rechazados.",
         "<b>1</b>  Documento 1 del 31/01/2024: tiene más de 200 líneas, más de las que el "
         "servidor admite en un documento.",
         demo::kFirstDateDocuments},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        restartServerWith([&](ServerOptions& options) {
            options.generator = MakeSapGenerator();
            options.documentLineLimit = r.lineLimit;
        });
        server->execute("DELETE FROM GN_DLOGE");
        const wire::LoginReply ana = server->login("ANA");
        const InvokeOutcome run =
            server->invoke(ana.session_token(), "Procesar",
                           {ProcesarInput(r.query, r.date, ana.session_id()), Array({}), Text("")});
        ASSERT_TRUE(run.status.ok()) << run.status.error_message();
        EXPECT_EQ(run.result(), r.result);
        EXPECT_EQ(run.text(2), r.text);
        EXPECT_EQ(errorLines(r.errorLine), 1);
        EXPECT_EQ(errorLines("%tiene más de " + std::to_string(r.lineLimit) + " líneas%"),
                  r.tooLong);
    }
}

INSTANTIATE_TEST_SUITE_P(Transports, SecurityTest,
                         ::testing::Values(Transport::InProcess, Transport::Tcp), TransportName);

} // namespace
