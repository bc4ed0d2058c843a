// What the server refuses: calls without a session, another user's log identity, any SQL
// but the clean-ups, provider texts that write, attach, read other tables or carry a second
// statement, and files outside the output folder. Each refusal leaves the data as it was.
#include "demo/demo_data.h"
#include "support/server_fixture.h"

#include <fstream>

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

class SecurityTest : public ServerTest {};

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

    size_t bytes = 0;
    bool refusedForged = false, cutLong = false;
    for (const std::string& line : server->logLines()) {
        EXPECT_EQ(line.find('\n'), std::string::npos) << line;
        EXPECT_EQ(line.find('\x1b'), std::string::npos) << line;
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
        {"a file no run wrote", luis, "SAPCAB_1_20240229_9.txt", false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const InvokeOutcome outcome =
            server->invoke(r.caller.session_token(), "Generic",
                           {Array({Text("GetFile"), Text(r.file)}), wire::Value()});
        ASSERT_TRUE(outcome.status.ok()) << outcome.status.error_message();
        EXPECT_EQ(outcome.result(), r.served ? 0 : 1);
        if (!r.served)
            EXPECT_EQ(outcome.text(1, 0), std::string("Acceso denegado: ") + r.file);
    }
}

// A generated file nobody fetched does not stay for ever: past the retention it goes.
TEST_P(SecurityTest, OutputsNobodyFetchedGoAfterTheRetention) {
    const wire::LoginReply ana = server->login();
    std::ofstream(server->output() / "SAPCAB_1_20240229_5.txt") << "viejo";
    std::ofstream(server->output() / "SAPCAB_1_20240229_6.txt") << "reciente";
    server->registerOutput("SAPCAB_1_20240229_5.txt", ana);
    server->registerOutput("SAPCAB_1_20240229_6.txt", ana);
    server->execute("UPDATE NM_SAPSA SET FEC_CREA = datetime('now', 'localtime', '-8 days') "
                    "WHERE RUT_ARCH LIKE '%_5.txt'");
    server->stop();
    server->start(); // the default retention: 7 days
    EXPECT_FALSE(std::filesystem::exists(server->output() / "SAPCAB_1_20240229_5.txt"));
    EXPECT_TRUE(std::filesystem::exists(server->output() / "SAPCAB_1_20240229_6.txt"));
    EXPECT_EQ(server->count("SELECT COUNT(*) FROM NM_SAPSA"), 1);
}

TEST_P(SecurityTest, GetFileServesNothingOutsideTheOutputFolder) {
    const wire::LoginReply login = server->login();
    const std::string token = login.session_token();
    std::ofstream(server->folder() / "x") << "secreto";
    std::ofstream(server->output() / "propio.txt") << "propio";
    server->registerOutput("propio.txt", login);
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

INSTANTIATE_TEST_SUITE_P(Transports, SecurityTest,
                         ::testing::Values(Transport::InProcess, Transport::Tcp), TransportName);

} // namespace
