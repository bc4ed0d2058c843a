// The operations of Invoke, through the generated stub, in process and over TCP.
#include "core/timestamptext.h"
#include "support/server_fixture.h"

#include <algorithm>
#include <cmath>
#include <fcntl.h>
#include <fstream>
#include <unistd.h>

using namespace qv;
using namespace qv::server;
using namespace qv::server::test;

namespace {

// Builds the nine-element login array of ProgramLogin, with the user at index 1, the password at
// 2, the company at 4 and the program at 5. The company is a wire value rather than a number so
// that a test can send text in its place.
wire::Value loginArray(const std::string& user, const std::string& password, wire::Value company,
                       const std::string& program) {
    return Array({Text("QVALIAS"), Text(user), Text(password), Text("A"), std::move(company),
                  Text(program), Text("127.0.0.1"), Text("SDCOM"), Text("N")});
}

// Builds a valid five-element input for Procesar: query, process date, user, session id and mode.
// The date is an OLE day number, and 45322 is 31 January 2024. The mode is 1 to generate, where 0
// would only validate. Tests of refusals start from this and spoil one element.
wire::Value generationInput(int32_t sessionId) {
    wire::Value one;
    one.set_uint8(1);
    return Array({Text("SELECT * \r\nFROM NM_SAPMC\r\n"), Date(45322), Text("SAPUSER "),
                  Int(sessionId), one});
}

// The uneven blanks are part of the text sent to EjecutarSQL, which has to recognise the statement
// despite them. The four placeholders take the values that follow the SQL in the request array, in
// the same order: company, log id, user and program.
const char* const kDeleteLogDetail =
    " DELETE FROM GN_DLOGE  WHERE (COD_EMPR = :PSM_COD_EMPR)    AND (RMT_LOGP = :PIN_RMT_LOGP)   "
    " AND (UPPER(RTRIM(COD_USUA)) = UPPER(RTRIM(:PST_COD_USUA)))    AND "
    "(UPPER(RTRIM(COD_PROG)) = UPPER(RTRIM(:PST_COD_PROG))) ";
const char* const kDeleteLogHeader =
    " DELETE FROM GN_LOGPR  WHERE (COD_EMPR = :PSM_COD_EMPR)    AND (RMT_LOGP = :PIN_RMT_LOGP)   "
    " AND (UPPER(RTRIM(COD_USUA)) = UPPER(RTRIM(:PST_COD_USUA)))    AND "
    "(UPPER(RTRIM(COD_PROG)) = UPPER(RTRIM(:PST_COD_PROG))) ";
// Unlike the two log statements this one does not trim the user and program, so its seeded row
// carries no padding.
const char* const kDeleteRegistry =
    " DELETE FROM GN_RGPRO  WHERE (COD_EMPR = :PSM_COD_EMPR) AND        (RMT_IPRO = :PIN_RMT_IPRO) "
    "AND        (UPPER (COD_USUA) = UPPER (:PST_COD_USUA)) AND        (UPPER (COD_PROG) = UPPER "
    "(:PST_COD_PROG)) ";

wire::Value Int16(int32_t value) {
    wire::Value v;
    v.set_int16(value);
    return v;
}

// Seeds rows for two sessions of the same user so that a clean-up reaching too far is noticed. The
// session under test gets two detail rows, one header and one registry row; the other session gets
// one of each. Its detail rows hold the user as "ANA" with trailing blanks and as "ana", so both
// are deleted only if the comparison trims and ignores case.
void seedLogs(ServerFixture& server, int32_t session, int32_t otherSession) {
    const std::string s = std::to_string(session);
    const std::string o = std::to_string(otherSession);
    server.execute(
        "INSERT INTO GN_DLOGE (ACT_USUA, ACT_HORA, ACT_ESTA, COD_EMPR, RMT_LOGP, COD_USUA, "
        "COD_PROG, FEC_PROC, RMT_THRD, TXT_ERRO) VALUES "
        "('ANA', '2024-01-31 10:00:00', 'A', 1, " +
        s +
        ", 'ANA     ', 'QVorpane', "
        "'2024-01-31 00:00:00', 0, 'uno'),"
        "('ANA', '2024-01-31 10:00:00', 'A', 1, " +
        s +
        ", 'ana', 'QVORPANE', "
        "'2024-01-31 00:00:00', 1, 'dos'),"
        "('ANA', '2024-01-31 10:00:00', 'A', 1, " +
        o +
        ", 'ANA', 'QVorpane', "
        "'2024-01-31 00:00:00', 0, 'otra sesión');"
        "INSERT INTO GN_LOGPR (COD_EMPR, RMT_LOGP, COD_USUA, COD_PROG) VALUES "
        "(1, " +
        s + ", 'ANA', 'QVorpane'), (1, " + o +
        ", 'ANA', 'QVorpane');"
        "INSERT INTO GN_RGPRO (COD_EMPR, RMT_IPRO, COD_USUA, COD_PROG, COD_EMPL, NOM_EMPL, "
        "NUM_RGPR, NRO_REGI, DES_RGPR) VALUES (1, " +
        s +
        ", 'ANA', 'QVorpane', 7, 'Documento 7', "
        "100, 40, 'Validando documentos'), (1, " +
        o + ", 'ANA', 'QVorpane', 1, 'x', 1, 1, 'x');");
}

class OperationsTest : public ServerTest {};

// The empty token is the point: this operation is called before there is a session.
TEST_P(OperationsTest, SetAppserverNeedsNoSessionAndIsRecorded) {
    const InvokeOutcome outcome =
        server->invoke("", "Set_Appserver", {Text("SDCOM"), Text("servidor01")});
    ASSERT_TRUE(outcome.status.ok()) << outcome.status.error_message();
    EXPECT_EQ(outcome.result(), 0);
    bool recorded = false;
    // The entry must stand at the start of a log line, hence the comparison with 0. Other lines
    // may come before or after it.
    for (const std::string& line : server->logLines())
        recorded |= line.find("Set_Appserver protocol='SDCOM' server='servidor01'") == 0;
    EXPECT_TRUE(recorded);
}

// The session comes back in two places: the token in the head of the reply, and the session id as
// the first element of argument 1, which was sent as an empty array. The program name is sent in
// lower case and still accepted.
TEST_P(OperationsTest, ProgramLoginOpensASessionForTheConnection) {
    const InvokeOutcome outcome =
        server->invoke("", "ProgramLogin",
                       {loginArray("ANA", kDemoPassword, Int(1), "qvorpane"), Array({}), Text("")});
    ASSERT_TRUE(outcome.status.ok()) << outcome.status.error_message();
    EXPECT_EQ(outcome.result(), 0);
    EXPECT_EQ(outcome.text(2), "");
    const std::string token = outcome.head.session_token();
    ASSERT_FALSE(token.empty());
    const int32_t session = outcome.argument(1).array().elements(0).int32();
    EXPECT_GT(session, 0);
    // Using the new token proves that the session is open. Only the status is checked, because
    // Procesar answers 2 on this server even for valid input.
    const InvokeOutcome later =
        server->invoke(token, "Procesar", {generationInput(session), Array({}), Text("")});
    EXPECT_TRUE(later.status.ok()) << later.status.error_message();
}

// A refused login is a normal answer, not a gRPC error: the status is ok, the result is 1,
// argument 2 has the reason and no token is issued. A wrong password and an unknown user give the
// same text, so the answer does not reveal which users exist.
TEST_P(OperationsTest, ProgramLoginRefusalsAnswerOneAndTheReason) {
    struct Row {
        const char* name;
        wire::Value login;
        const char* reason;
    };
    Row rows[] = {
        {"wrong password", loginArray("ANA", "mala", Int(1), "QVorpane"),
         "Usuario o contraseña incorrectos"},
        {"unknown user", loginArray("NADIE", kDemoPassword, Int(1), "QVorpane"),
         "Usuario o contraseña incorrectos"},
        {"company of another user", loginArray("LUIS", kDemoPassword, Int(2), "QVorpane"),
         "El usuario LUIS no tiene acceso a la empresa 2"},
        {"program not in the master", loginArray("ANA", kDemoPassword, Int(1), "OTRO"),
         "El programa OTRO no existe en el maestro de programas"},
        {"company is no number", loginArray("ANA", kDemoPassword, Text("uno"), "QVorpane"),
         "El código de empresa no es válido"},
        {"eight elements",
         Array({Text("a"), Text("ANA"), Text(kDemoPassword), Text("A"), Int(1), Text("QVorpane"),
                Text("ip"), Text("SDCOM")}),
         "El arreglo de inicio de sesión debe tener 9 elementos"},
    };
    // The rows are not const because each login value is moved into its call.
    for (Row& r : rows) {
        SCOPED_TRACE(r.name);
        const InvokeOutcome outcome =
            server->invoke("", "ProgramLogin", {std::move(r.login), Array({}), Text("")});
        ASSERT_TRUE(outcome.status.ok()) << outcome.status.error_message();
        EXPECT_EQ(outcome.result(), 1);
        EXPECT_EQ(outcome.text(2), r.reason);
        EXPECT_TRUE(outcome.head.session_token().empty());
    }
}

// Valid input comes first and reaches the answer that generation is not available. The spoiled
// inputs also answer 2, so the reason text is what shows that the input check refused them.
TEST_P(OperationsTest, ProcesarChecksItsInputAndSaysGenerationIsNotAvailable) {
    const wire::LoginReply login = server->login();
    const InvokeOutcome outcome =
        server->invoke(login.session_token(), "Procesar",
                       {generationInput(login.session_id()), Array({}), Text("")});
    ASSERT_TRUE(outcome.status.ok()) << outcome.status.error_message();
    EXPECT_EQ(outcome.result(), 2);
    EXPECT_EQ(outcome.text(2), "La generación no está disponible en este servidor");

    wire::Value shortInput = generationInput(login.session_id());
    // Removing the mode leaves four elements, which breaks the count check.
    shortInput.mutable_array()->mutable_elements()->RemoveLast();
    wire::Value noDate = generationInput(login.session_id());
    *noDate.mutable_array()->mutable_elements(1) = Text("31/01/2024");
    wire::Value unknownKind = generationInput(login.session_id());
    unknownKind.mutable_array()->mutable_elements(4)->set_uint8(2);
    struct Row {
        const char* name;
        wire::Value input;
        const char* reason;
    };
    // The messages number the elements from 0, so element 1 is the date and element 4 the mode. A
    // value that is not an array gets the same text as an array of the wrong size.
    Row rows[] = {
        {"four elements", shortInput, "La entrada de Procesar debe tener 5 elementos"},
        {"date as text", noDate,
         "El elemento 1 de la entrada (la fecha de proceso) debe ser una fecha"},
        {"not an array", Text("x"), "La entrada de Procesar debe tener 5 elementos"},
        {"neither a generation nor a check", unknownKind,
         "El elemento 4 de la entrada debe ser 1 (generar) o 0 (solo validar)"},
    };
    for (Row& r : rows) {
        SCOPED_TRACE(r.name);
        const InvokeOutcome refused = server->invoke(login.session_token(), "Procesar",
                                                     {std::move(r.input), Array({}), Text("")});
        EXPECT_EQ(refused.result(), 2);
        EXPECT_EQ(refused.text(2), r.reason);
    }
}

// Each clean-up must delete the rows of the calling session and leave those of a second session of
// the same user. The program is sent as QVORPANE although most seeded rows say QVorpane, so the
// match must ignore case.
TEST_P(OperationsTest, EjecutarSqlRunsTheThreeCleanUpsForTheCallersOwnLog) {
    const wire::LoginReply login = server->login();
    const int32_t other = server->login().session_id();
    seedLogs(*server, login.session_id(), other);
    struct Row {
        const char* name;
        const char* sql;
        const char* table;
        int64_t deleted;
    };
    const Row rows[] = {
        {"error log detail", kDeleteLogDetail, "GN_DLOGE", 2},
        {"error log header", kDeleteLogHeader, "GN_LOGPR", 1},
        {"process registry", kDeleteRegistry, "GN_RGPRO", 1},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // Counted just before the call, so the check measures what this statement removed. For the
        // detail table that is 2 of the 3 seeded rows.
        const int64_t before = server->count(std::string("SELECT COUNT(*) FROM ") + r.table);
        const InvokeOutcome outcome = server->invoke(
            login.session_token(), "EjecutarSQL",
            {Array({Text(r.sql), Int16(1), Int(login.session_id()), Text("ANA"), Text("QVORPANE")}),
             wire::Value(), Text("")});
        ASSERT_TRUE(outcome.status.ok()) << outcome.status.error_message();
        EXPECT_EQ(outcome.result(), 0) << outcome.text(2);
        // Argument 1 was sent without a value and comes back with the number of deleted rows.
        EXPECT_EQ(outcome.argument(1).int32(), r.deleted);
        EXPECT_EQ(server->count(std::string("SELECT COUNT(*) FROM ") + r.table),
                  before - r.deleted);
    }
    // The second session's detail row must outlive all three statements.
    EXPECT_EQ(
        server->count("SELECT COUNT(*) FROM GN_DLOGE WHERE RMT_LOGP = " + std::to_string(other)),
        1);
}

TEST_P(OperationsTest, EjecutarSqlRecognisesTheTextWithBlanksFoldedAndAnyCase) {
    const wire::LoginReply login = server->login();
    seedLogs(*server, login.session_id(), server->login().session_id());
    // The registry statement in lower case, without the leading blank and with a line break and a
    // tab between words. It must be treated as the same statement and delete the one seeded row of
    // the session.
    const std::string folded =
        "delete from gn_rgpro where (cod_empr = :psm_cod_empr) and\r\n (rmt_ipro = :pin_rmt_ipro)"
        "\tand (upper (cod_usua) = upper (:pst_cod_usua)) and (upper (cod_prog) = upper "
        "(:pst_cod_prog))";
    const InvokeOutcome outcome = server->invoke(
        login.session_token(), "EjecutarSQL",
        {Array({Text(folded), Int16(1), Int(login.session_id()), Text("ANA"), Text("QVorpane")}),
         wire::Value(), Text("")});
    EXPECT_EQ(outcome.result(), 0) << outcome.text(2);
    EXPECT_EQ(outcome.argument(1).int32(), 1);
}

TEST_P(OperationsTest, BuscarFechaServidorAnswersTheLocalDateAndTime) {
    const std::string token = server->login().session_token();
    const InvokeOutcome outcome = server->invoke(token, "BuscarFechaServidor", {});
    ASSERT_TRUE(outcome.status.ok()) << outcome.status.error_message();
    ASSERT_EQ(outcome.head.result().kind_case(), wire::Value::kDate);
    // OLE dates count in days, so 60.0 / 86400.0 allows one minute between the server's reading of
    // the clock and this one.
    EXPECT_NEAR(outcome.head.result().date(), OleDateOfCivil(LocalNow()), 60.0 / 86400.0);
}

// Small content travels inside the reply as a byte array. Large content is replaced by a blob
// reference with an id and a size, and its bytes arrive in chunks that the outcome gathers under
// that id.
TEST_P(OperationsTest, GetFileSendsSmallFilesInlineAndLargeOnesInChunks) {
    std::filesystem::create_directories(server->output() / "sub");
    std::string small = "DOCKEY\tBUKRS\r\n1-1-01\tCO10\r\n";
    // The stream is a temporary, so it is flushed and closed at the end of the statement, before
    // the server reads the file. Binary mode keeps the bytes as they are.
    std::ofstream(server->output() / "sub" / "SAPCAB_1.txt", std::ios::binary) << small;
    // 3,158,073 bytes, just over 3 MiB, so chunks of at most 1 MiB mean at least four of them. The
    // filling repeats every 251 bytes, a period that does not divide 1 MiB, so full chunks put
    // together in the wrong order would not match.
    std::string large(3 * 1024 * 1024 + 12345, '\0');
    for (size_t i = 0; i < large.size(); ++i)
        large[i] = static_cast<char>(i * 7 % 251);
    std::ofstream(server->output() / "SAPDET_1.txt", std::ios::binary) << large;
    const wire::LoginReply login = server->login();
    const std::string token = login.session_token();
    // Both files are registered for this login before they are requested. The first is then asked
    // for by its full path and the second by its name relative to the output folder.
    server->registerOutput("sub/SAPCAB_1.txt", login);
    server->registerOutput("SAPDET_1.txt", login);

    InvokeOutcome outcome = server->invoke(
        token, "Generic",
        {Array({Text("GetFile"), Text((server->output() / "sub" / "SAPCAB_1.txt").string())}),
         wire::Value()});
    ASSERT_TRUE(outcome.status.ok()) << outcome.status.error_message();
    EXPECT_EQ(outcome.result(), 0);
    ASSERT_EQ(outcome.argument(1).array().elements_size(), 2);
    // Element 0 is where a failure puts its text, so on success it must have no value.
    EXPECT_EQ(outcome.argument(1).array().elements(0).kind_case(), wire::Value::KIND_NOT_SET);
    EXPECT_EQ(outcome.argument(1).array().elements(1).byte_array(), small);
    const auto lines = server->logLines();
    // The size in the log is that of the content, here 27 bytes.
    const std::string served = "SAPCAB_1.txt (" + std::to_string(small.size()) + " bytes) user=ANA";
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
        return line.rfind("GetFile ", 0) == 0 && line.find(served) != std::string::npos;
    })) << "every file served is in the server's log";

    outcome = server->invoke(token, "Generic",
                             {Array({Text("GetFile"), Text("SAPDET_1.txt")}), wire::Value()});
    ASSERT_TRUE(outcome.status.ok()) << outcome.status.error_message();
    const wire::Value& content = outcome.argument(1).array().elements(1);
    ASSERT_EQ(content.kind_case(), wire::Value::kBlob);
    EXPECT_EQ(content.blob().size(), large.size());
    EXPECT_EQ(outcome.blobs[content.blob().id()], large);
    EXPECT_LE(outcome.largestChunk, 1u << 20);
}

// Checks that the chunk limit also holds for a file far larger than one message, and that the
// content arrives complete up to its last bytes.
TEST_P(OperationsTest, GetFileStreamsA200MegabyteFile) {
    const auto path = server->output() / "grande.bin";
    const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, 200LL * 1024 * 1024), 0); // sparse: no disk needed
    // Written at offset 209,715,197, so the three letters are the last bytes of the 209,715,200
    // and do not lengthen the file. Finding them at the end of the received blob shows that the
    // tail was not lost.
    ASSERT_EQ(::pwrite(fd, "fin", 3, 200LL * 1024 * 1024 - 3), 3);
    ::close(fd);
    const wire::LoginReply login = server->login();
    server->registerOutput(path, login);
    const InvokeOutcome outcome =
        server->invoke(login.session_token(), "Generic",
                       {Array({Text("GetFile"), Text(path.string())}), wire::Value()});
    ASSERT_TRUE(outcome.status.ok()) << outcome.status.error_message();
    const wire::Value& content = outcome.argument(1).array().elements(1);
    // at() throws when no blob came under this id, instead of adding an empty one; the outcome is
    // const here, so operator[] would not compile.
    const std::string& bytes = outcome.blobs.at(content.blob().id());
    EXPECT_EQ(bytes.size(), 200u * 1024 * 1024);
    EXPECT_EQ(bytes.substr(bytes.size() - 3), "fin");
    EXPECT_LE(outcome.largestChunk, 1u << 20);
}

// As with a refused login, the gRPC status stays ok and the result is 1, but the text is in
// element 0 of argument 1, not in argument 2.
TEST_P(OperationsTest, GetFileFailuresAnswerOneAndTheTextInElementZero) {
    const std::string token = server->login().session_token();
    const std::string missing = (server->output() / "no_existe.txt").string();
    struct Row {
        const char* name;
        wire::Value request;
        std::string text;
    };
    // The path is repeated in the text as the client sent it. The output folder exists but is not
    // a file to serve, so it is answered as access denied rather than not found.
    Row rows[] = {
        {"missing file", Array({Text("GetFile"), Text(missing)}),
         "Archivo no encontrado: " + missing},
        {"a folder", Array({Text("GetFile"), Text(server->output().string())}),
         "Acceso denegado: " + server->output().string()},
        {"unknown command", Array({Text("PutFile"), Text("x")}), "Comando desconocido: PutFile"},
        {"no path", Array({Text("GetFile")}),
         "Solicitud no válida: GetFile necesita la ruta del archivo"},
    };
    for (Row& r : rows) {
        SCOPED_TRACE(r.name);
        const InvokeOutcome outcome =
            server->invoke(token, "Generic", {std::move(r.request), wire::Value()});
        ASSERT_TRUE(outcome.status.ok()) << outcome.status.error_message();
        EXPECT_EQ(outcome.result(), 1);
        EXPECT_EQ(outcome.text(1, 0), r.text);
    }
}

// The codes go from country to locality, and each is looked up within the levels before it:
// municipality 1 is Cali under department 76 and Medellín under 5. Codes that are not found still
// answer 0, with NO EXISTE in their place.
TEST_P(OperationsTest, DiviPolNamesEachLevelGiven) {
    const std::string token = server->login().session_token();
    struct Row {
        const char* name;
        std::vector<wire::Value> codes;
        std::vector<std::string> names;
    };
    // Zero depends on the level: as a locality it means none and gives an empty name, while as a
    // country or department it is a code that is not found. A null is read as 0, so as a
    // department it also gives NO EXISTE.
    Row rows[] = {
        {"country", {Int16(169)}, {"Colombia"}},
        {"department", {Int16(169), Int16(76)}, {"Colombia", "Valle del Cauca"}},
        {"municipality",
         {Int16(169), Int16(76), Int16(1)},
         {"Colombia", "Valle del Cauca", "Cali"}},
        {"locality",
         {Int16(169), Int16(11), Int16(1), Int16(8)},
         {"Colombia", "Bogotá, D.C.", "Bogotá, D.C.", "Kennedy"}},
        {"locality 0 is none",
         {Int16(169), Int16(5), Int16(1), Int16(0)},
         {"Colombia", "Antioquia", "Medellín", ""}},
        {"missing levels",
         {Int16(169), Int16(76), Int16(999), Int16(7)},
         {"Colombia", "Valle del Cauca", "NO EXISTE", "NO EXISTE"}},
        {"code 0 never matches", {Int16(0), Int16(0)}, {"NO EXISTE", "NO EXISTE"}},
        {"null counts as 0, text as a number", {Text("169"), Null()}, {"Colombia", "NO EXISTE"}},
    };
    for (Row& r : rows) {
        SCOPED_TRACE(r.name);
        const InvokeOutcome outcome =
            server->invoke(token, "DiviPol", {Array(std::move(r.codes)), Array({}), Text("")});
        ASSERT_TRUE(outcome.status.ok()) << outcome.status.error_message();
        EXPECT_EQ(outcome.result(), 0);
        std::vector<std::string> names;
        for (const auto& element : outcome.argument(1).array().elements())
            names.push_back(TextOf(element));
        // Comparing whole vectors also checks the order and that there is one name for each code
        // sent.
        EXPECT_EQ(names, r.names);
    }
}

TEST_P(OperationsTest, DiviPolFailuresAnswerTheReason) {
    const std::string token = server->login().session_token();
    struct Row {
        const char* name;
        wire::Value codes;
        const char* text;
    };
    // Here the codes are counted from 1, unlike the elements of Procesar: "Valle" is at index 1 of
    // the array and is reported as code 2. The text that is no number is repeated in the message.
    Row rows[] = {
        {"no codes", Array({}),
         "DiviPol espera de 1 a 4 códigos (país, departamento, municipio, localidad) y recibió 0"},
        {"five codes", Array({Int(1), Int(2), Int(3), Int(4), Int(5)}),
         "DiviPol espera de 1 a 4 códigos (país, departamento, municipio, localidad) y recibió 5"},
        {"a code that is no number", Array({Int(169), Text("Valle")}),
         "El código 2 de DiviPol no es un número: Valle"},
    };
    for (Row& r : rows) {
        SCOPED_TRACE(r.name);
        const InvokeOutcome outcome =
            server->invoke(token, "DiviPol", {std::move(r.codes), Array({}), Text("")});
        // Only a result other than 0 is required; the text tells the cases apart.
        EXPECT_NE(outcome.result(), 0);
        EXPECT_EQ(outcome.text(2), r.text);
    }
}

// An unknown name fails the call itself with a gRPC status, unlike the refusals above, which are
// ok answers with a result code. A valid session is used so that the name is the only thing wrong.
TEST_P(OperationsTest, AnUnknownOperationIsUnimplemented) {
    const InvokeOutcome outcome = server->invoke(server->login().session_token(), "Borrar", {});
    EXPECT_EQ(outcome.status.error_code(), grpc::StatusCode::UNIMPLEMENTED);
    EXPECT_EQ(outcome.status.error_message(), "Operación desconocida: Borrar");
}

// Runs each TEST_P of the suite once in process and once over TCP, with TransportName naming the
// variants. An operation therefore has to behave the same over both transports.
INSTANTIATE_TEST_SUITE_P(Transports, OperationsTest,
                         ::testing::Values(Transport::InProcess, Transport::Tcp), TransportName);

} // namespace
