/*
 * Runs TThLiquidador against a demo database served on an embedded endpoint and checks what the
 * thread leaves behind: result, output, fatal message and COM count. The suite logs in once and
 * shares that session number, while the session globals are set again before each test. A test
 * changes globals or input, then run() creates one worker, starts it and waits. Globals must be
 * changed before the worker is created, because it reads them at that moment. The server's log,
 * captured from stderr, shows which protocol, server and user the worker presented.
 */
#include "client/pluginidentity.h"
#include "client/sdcomconnection.h"
#include "framework/sessionglobals.h"
#include "platform/comthread.h"
#include "platform/datetime.h"
#include "process/thliquidador.h"
#include "support/demodatabase.h"

#include <atomic>
#include <gtest/gtest.h>
#include <memory>

using namespace qv;

namespace {

// Expected in front of the inner error on every failure, so a message without this prefix did not
// pass through the thread's own wrapping.
const QString kErrorHilo = QStringLiteral("Error en la ejecución del hilo de Liquidación: ");

// The search resumes one character after each hit, so overlapping matches count too. Tests compare
// the count with 1 rather than just searching, which also catches a step that was done twice.
int countOf(const std::string& text, const std::string& part) {
    int count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

class ThLiquidadorTest : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        demo = new test::DemoDatabase;
        // The default endpoint leads nowhere: a worker that fell back to it would fail.
        qputenv("QVORPANE_SERVER", "127.0.0.1:1");
        // This direct log-in does not go through the worker. It gives the tests a session number
        // that belongs to ANA, which input() then passes on.
        SDCOMConnection host;
        host.ComputerName = demo->EmbeddedEndpoint();
        host.ServerGUID = ServerGuid();
        host.ServerName = ServerName();
        host.Open();
        sessionId = host.Login(QStringLiteral("ANA"), test::DemoDatabase::Password(), 1,
                               QStringLiteral("QVorpane"), QStringLiteral("PELMAR"))
                        .sessionId;
    }
    static void TearDownTestSuite() {
        delete demo;
        demo = nullptr;
        qunsetenv("QVORPANE_SERVER");
    }

    // Sets every global the tests touch, so no test depends on what an earlier one left. The
    // failure test also calls it by hand between rows. It does not touch QVORPANE_SERVER.
    void SetUp() override {
        gStProtocolo = QStringLiteral("DCOM");
        gStParSrv = demo->EmbeddedEndpoint();
        gStServerGUID = ServerGuid();
        gStServerName = ServerName();
        gStServerGUIDNet = ServerGuidNet();
        gStServerNameNet = ServerNameNet();
        gStPublicKeyToken = PublicKeyToken();
        gStAliasCnx = QStringLiteral("PELMAR");
        gStCodiUsua = QStringLiteral("ANA");
        gStPassUsua = test::DemoDatabase::Password();
        gStTipoUsuario = QStringLiteral("U");
        gStCodiEmpr = QStringLiteral("1");
        gStNombProg = QStringLiteral("QVorpane");
        gStDirIP = QStringLiteral("127.0.0.1");
    }

    // Builds the five-element input, where position and variant type both count: text, date, text,
    // 32-bit session number, 8-bit flag. Only the session varies between tests.
    static Variant input(int32_t session) {
        return VarArrayOf({Variant::FromOleStr(QStringLiteral("SELECT * FROM NM_SAPMC\r\n")),
                           Variant::FromDate(EncodeDate(2024, 1, 31)),
                           Variant::FromOleStr(QStringLiteral("SAPUSER ")),
                           Variant::FromInt32(session), Variant::FromUInt8(1)});
    }

    // One worker as the run drives it: suspended, one step above normal, input, start,
    // wait. The server's log lines written meanwhile land in `serverLog`.
    std::unique_ptr<TThLiquidador> run(const Variant& dataIn) {
        auto worker = std::make_unique<TThLiquidador>(true);
        worker->SetPriority(tpHigher);
        worker->SetDataIn(dataIn);
        worker->SetOnFinished([this] { comCountAtEnd = ComInitCount(); });
        // The capture opens before Start() and closes after WaitFor(), so it holds the worker's
        // whole conversation with the server. Reading it earlier could miss lines still being
        // written.
        testing::internal::CaptureStderr();
        worker->Start();
        worker->WaitFor();
        serverLog = testing::internal::GetCapturedStderr();
        return worker;
    }

    static test::DemoDatabase* demo;
    static int32_t sessionId;
    std::string serverLog;
    // Starts at -1, a value the tests never accept, so a 0 can only have been written by a finish
    // callback. Atomic, so that the callback may run on a thread other than the test's.
    std::atomic<int> comCountAtEnd{-1};
};

test::DemoDatabase* ThLiquidadorTest::demo = nullptr;
int32_t ThLiquidadorTest::sessionId = 0;

TEST_F(ThLiquidadorTest, ConnectsWithTheIdentityOfTheProtocol) {
    struct Row {
        const char* name;
        QString protocolo;
        bool setAppserver;
    };
    // Every protocol reaches the form's own server (gStParSrv), never the default one.
    const Row rows[] = {
        {"DCOM", QStringLiteral("DCOM"), false},
        {"dcom in lower case", QStringLiteral("dcom"), true},
        {"NET", QStringLiteral("NET"), true},
        {"another protocol", QStringLiteral("HTTP"), true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        gStProtocolo = row.protocolo;
        const auto worker = run(input(sessionId));
        ASSERT_TRUE(worker->Finished());
        EXPECT_FALSE(worker->HasFatalException()) << worker->FatalException().toStdString();
        const std::string line = "Set_Appserver protocol='" + row.protocolo.toStdString() +
                                 "' server='" + gStParSrv.toStdString() + "'";
        // The two counts work together: the first allows a single Set_Appserver line in all, the
        // second requires that line to carry this row's protocol and server.
        EXPECT_EQ(countOf(serverLog, "Set_Appserver"), row.setAppserver ? 1 : 0) << serverLog;
        EXPECT_EQ(countOf(serverLog, line), row.setAppserver ? 1 : 0) << serverLog;
        // Set_Appserver comes before the program's log-in.
        if (row.setAppserver) {
            EXPECT_LT(serverLog.find(line), serverLog.find("ProgramLogin user=ANA")) << serverLog;
        }
        EXPECT_EQ(countOf(serverLog, "ProgramLogin user=ANA company=1 program=QVorpane"), 1)
            << serverLog;
        EXPECT_EQ(comCountAtEnd, 0);
    }
}

// The worker reads the session as it was when it was created: the user interface may change
// its own while the run goes on.
TEST_F(ThLiquidadorTest, ReadsTheSessionAsItWasWhenItWasCreated) {
    // Does not use run(), because the globals have to change between the worker's creation and its
    // start.
    auto worker = std::make_unique<TThLiquidador>(true);
    worker->SetDataIn(input(sessionId));
    // Either value, if read late, would end the thread with a fatal error: the address cannot be
    // reached and the password is refused.
    gStParSrv = QStringLiteral("127.0.0.1:1"); // SetUp sets them again for the next test
    gStPassUsua = QStringLiteral("mala");
    worker->Start();
    worker->WaitFor();
    EXPECT_FALSE(worker->HasFatalException()) << worker->FatalException().toStdString();
}

TEST_F(ThLiquidadorTest, KeepsWhatProcesarAnswered) {
    // A session of someone else and a malformed input are refused with result 2 and an empty
    // output, whether or not this server generates.
    struct Row {
        const char* name;
        Variant dataIn;
    };
    // The first row has the right shape but a foreign session number; the second has a valid
    // session but lacks the fifth element.
    const Row rows[] = {
        {"session of no run of this user", input(999999)},
        {"four elements",
         VarArrayOf({Variant::FromOleStr(QStringLiteral("SELECT 1")),
                     Variant::FromDate(EncodeDate(2024, 1, 31)),
                     Variant::FromOleStr(QStringLiteral("SAP")), Variant::FromInt32(sessionId)})},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto worker = run(row.dataIn);
        // A refusal is an answer, not a failure: the thread ends without a fatal error and the 2
        // arrives through Resultado().
        EXPECT_FALSE(worker->HasFatalException()) << worker->FatalException().toStdString();
        EXPECT_EQ(worker->Resultado(), 2);
        ASSERT_TRUE(worker->DataOut().isArray());
        EXPECT_EQ(worker->DataOut().arrayLength(), 0);
    }

    // The run's own input: 2 while this server has no generation, else 0 with both paths.
    const auto worker = run(input(sessionId));
    EXPECT_FALSE(worker->HasFatalException()) << worker->FatalException().toStdString();
    if (worker->Resultado() == 2) {
        EXPECT_EQ(worker->DataOut().arrayLength(), 0);
    } else {
        // Stops the test before at(1) and at(2) could read past the end of a shorter array.
        ASSERT_GE(worker->DataOut().arrayLength(), 3);
        EXPECT_FALSE(VarToStr(worker->DataOut().at(1)).isEmpty());
        EXPECT_FALSE(VarToStr(worker->DataOut().at(2)).isEmpty());
    }
}

TEST_F(ThLiquidadorTest, FailuresEndTheThreadWithTheWrappedMessage) {
    struct Row {
        const char* name;
        std::function<void()> change;
        QString message;   ///< the fatal error exactly, or
        QString beginning; ///< how it begins
    };
    // Each row fills either message or beginning. The unreachable servers are matched by their
    // beginning only, which leaves room for further text after the address.
    const Row rows[] = {
        {"wrong password",
         [] { gStPassUsua = QStringLiteral("mala"); },
         kErrorHilo + QStringLiteral("Error al iniciar sesión: Usuario o contraseña incorrectos"),
         {}},
        {"program unknown to the server",
         [] { gStNombProg = QStringLiteral("QVOTRO"); },
         kErrorHilo + QStringLiteral("Error al iniciar sesión: El programa QVOTRO no existe en el "
                                     "maestro de programas"),
         {}},
        {"company code that is no number, before connecting",
         [] {
             // The server is made unreachable as well. Getting the number error instead of the
             // connection error proves that the company code is converted first.
             gStCodiEmpr = QStringLiteral("1A");
             gStParSrv = QStringLiteral("127.0.0.1:1");
         },
         kErrorHilo + QStringLiteral("'1A' no es un número entero válido"),
         {}},
        {"server that cannot be reached",
         [] { gStParSrv = QStringLiteral("127.0.0.1:1"); },
         {},
         kErrorHilo + QStringLiteral("No se puede conectar con el servidor de aplicaciones "
                                     "127.0.0.1:1")},
        {"server of another protocol that cannot be reached, with the default one up",
         [] {
             // Here the default endpoint is the live server, so a worker that fell back to it
             // would connect and produce no error. The expected message names port 2, the form's
             // own server.
             gStProtocolo = QStringLiteral("NET");
             gStParSrv = QStringLiteral("127.0.0.1:2");
             qputenv("QVORPANE_SERVER", demo->EmbeddedEndpoint().toUtf8());
         },
         {},
         kErrorHilo + QStringLiteral("No se puede conectar con el servidor de aplicaciones "
                                     "127.0.0.1:2")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Undoes the previous row's change; otherwise the wrong password of the first row would
        // still be set in the second.
        SetUp();
        row.change();
        const auto worker = run(input(sessionId));
        ASSERT_TRUE(worker->Finished());
        ASSERT_TRUE(worker->HasFatalException());
        if (!row.message.isEmpty())
            EXPECT_EQ(worker->FatalException(), row.message);
        else
            EXPECT_TRUE(worker->FatalException().startsWith(row.beginning))
                << worker->FatalException().toStdString();
        // A failed thread leaves 0 and an empty variant, whereas a refused input gives 2 and an
        // array of length 0.
        EXPECT_EQ(worker->Resultado(), 0);
        EXPECT_TRUE(worker->DataOut().isEmpty());
        EXPECT_EQ(comCountAtEnd, 0);
        // SetUp() leaves the environment alone, so the default endpoint changed by the last row is
        // put back here.
        qputenv("QVORPANE_SERVER", "127.0.0.1:1");
    }
}

} // namespace
