// What the server refuses: calls without a session, another user's log identity, any SQL
// but the clean-ups, provider texts that write, attach, read other tables or carry a second
// statement, and files outside the output folder. Each refusal leaves the data as it was.
// And what one hostile client cannot take from the others: the threads and connections (a
// flood of heavy queries and unread streams), nor the memory (huge values, documents made
// huge by a self-join).
#include "demo/demo_data.h"
#include "generation/sap_generator.h"
#include "support/server_fixture.h"

#include <chrono>
#include <fstream>
#include <iostream>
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
    result += std::to_string(server.count("SELECT TOTAL(VAL_TRAN) FROM NM_SAPMC"));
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

class SecurityTest : public ServerTest {
  protected:
    // Restarts the server with what `change` sets in its options.
    template <typename Change> void restartWith(Change change) {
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
    const Row rows[] = {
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

TEST_P(SecurityTest, GetFileServesNothingOutsideTheOutputFolder) {
    const std::string token = server->login().session_token();
    std::ofstream(server->folder() / "x") << "secreto";
    std::ofstream(server->output() / "propio.txt") << "propio";
    std::filesystem::create_symlink(server->database(), server->output() / "enlace.db");
    std::filesystem::create_symlink(server->folder(), server->output() / "carpeta");
    std::filesystem::create_symlink(server->output() / "propio.txt", server->output() / "bueno");
    const std::string outside = server->database().string();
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
        {"a symbolic link pointing out", (server->output() / "enlace.db").string(),
         "Acceso denegado: " + (server->output() / "enlace.db").string()},
        {"a linked folder pointing out", "carpeta/x", "Acceso denegado: carpeta/x"},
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

// One user floods the server: two sessions run four endless queries each, a third holds four
// streams it never reads and opens a hundred more. Another user still logs in and lists at
// once; the times are printed (the benchmark bench_server_attacks measures them).
TEST_P(SecurityTest, AFloodOfOneUserLeavesTheServerToTheOthers) {
    restartWith([](ServerOptions& options) { options.databaseConnections = 16; });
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
    int refused = 0;
    for (auto& call : more) {
        const grpc::Status status = call->firstAnswer();
        refused += status.error_code() == grpc::StatusCode::RESOURCE_EXHAUSTED &&
                   status.error_message() == kTooManyCalls;
    }
    EXPECT_EQ(refused, 100);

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
    // The server ends the cancelled call a moment after the client has let it go.
    grpc::Status again;
    for (int attempt = 0; attempt < 500; ++attempt) {
        again = server->open(token, "DtsPTemporal", "SELECT 1").status;
        if (again.ok())
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(again.ok()) << again.error_message();
}

// A stream whose client stops reading is cancelled and gives its pooled connection back: with
// one ordinary connection, another user's listing waits for it and then runs. A query that is
// only slow between writes is no stalled stream.
TEST_P(SecurityTest, AStreamNobodyReadsIsCancelledAndItsConnectionReturned) {
    constexpr auto kStall = std::chrono::milliseconds(300);
    restartWith([&](ServerOptions& options) {
        options.databaseConnections = 4; // two of them kept for log-ins
        options.connectionWait = std::chrono::seconds(20);
        options.stalledStreamLimit = kStall;
    });
    const wire::LoginReply ana = server->login("ANA");
    ProviderCall slow(*server, server->login("ANA").session_token(), kHeavyQuery);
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
        if (line.rfind("cancelled ", 0) == 0)
            cancelled.push_back(line);
    }
    ASSERT_EQ(cancelled.size(), 1u);
    EXPECT_NE(cancelled[0].find(
                  "OpenProvider DtsPNmSapMc session=" + std::to_string(ana.session_id()) + " "),
              std::string::npos)
        << cancelled[0];
    EXPECT_NE(cancelled[0].find("its client read nothing for 300 ms"), std::string::npos)
        << cancelled[0];
    slow.stop();
    reading.join();
    EXPECT_EQ(slowStatus.error_code(), grpc::StatusCode::CANCELLED);
}

// A statement stops at the server's time limit though the client would wait longer, in a
// listing as in a generation; the next call of the session runs as usual.
TEST_P(SecurityTest, AStatementStopsAtTheServersTimeLimit) {
    restartWith([](ServerOptions& options) {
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
    restartWith([](ServerOptions& options) { options.generator = MakeSapGenerator(); });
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
        restartWith([&](ServerOptions& options) {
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
