/*
 * Runs the client connection against a server embedded in the test process, a server process that
 * is stopped and started again, and one listening on TCP loopback. A connection is given an
 * endpoint and an identity, then opened; a login adds the session that the server's operations
 * need, after which AppServer() calls them by name and client datasets read lists through the same
 * connection. Each fixture builds one demo database for its whole suite, so the expected row
 * counts hold only while the tests leave its rows alone. Errors arrive as exceptions whose kind
 * and Spanish text are part of what is checked.
 */
#include "client/channelfactory.h"
#include "client/pluginidentity.h"
#include "client/sclientdataset.h"
#include "client/sdcomconnection.h"
#include "platform/datetime.h"
#include "platform/error.h"
#include "support/demodatabase.h"
#include "support/serverprocess.h"

#include <QProcess>
#include <gtest/gtest.h>

using namespace qv;

namespace {

class ConnectionTest : public testing::Test {
  protected:
    // The database is built once and shared by the tests of the suite, while each test makes its
    // own connections: sessions are not carried from one test to the next, but changes to the data
    // would be.
    static void SetUpTestSuite() { demo = new test::DemoDatabase; }
    static void TearDownTestSuite() {
        delete demo;
        demo = nullptr;
    }

    // Endpoint and identity have to be set before Open(), which uses them. There is no login here,
    // so a caller that needs a session logs in itself.
    void openDcom(SDCOMConnection& c) {
        c.ComputerName = demo->EmbeddedEndpoint();
        c.ServerGUID = ServerGuid();
        c.ServerName = ServerName();
        c.Open();
    }

    static test::DemoDatabase* demo;
};

test::DemoDatabase* ConnectionTest::demo = nullptr;

// Runs the call and hands back the message of the Exception it throws, for the test to compare. A
// kind other than Transport fails the test but the message is still returned; if nothing is
// thrown, the failure is recorded and the result is an empty string. Exceptions of other types
// pass through.
QString transportError(const std::function<void()>& call) {
    try {
        call();
    } catch (const Exception& e) {
        EXPECT_EQ(e.kind(), ErrorKind::Transport);
        return e.message();
    }
    ADD_FAILURE() << "no error";
    return {};
}

// Plain text only to this machine: the host is parsed, never matched as a prefix.
TEST(ChannelFactory, OnlyLoopbackAddressesGoWithoutTls) {
    // The whole 127.x.x.x block is loopback, not just 127.0.0.1. Brackets are how an IPv6 host is
    // written before a port, and capitals and outer blanks must not change the answer.
    for (const char* host : {"127.0.0.1", "127.9.9.9", "localhost", "::1", "[::1]", " LocalHost "})
        EXPECT_TRUE(IsLoopbackHost(QString::fromLatin1(host))) << host;
    for (const char* host : {"127.example.invalid", "127.0.0.1.evil.invalid", "10.0.0.1", "0.0.0.0",
                             "::", "", "localhost.evil.invalid"})
        EXPECT_FALSE(IsLoopbackHost(QString::fromLatin1(host))) << host;
}

TEST_F(ConnectionTest, IdentitiesTheServerAcceptsAndRefuses) {
    SDCOMConnection dcom;
    openDcom(dcom);
    EXPECT_TRUE(dcom.Connected());

    SDCOMConnection net;
    net.ComputerName = demo->EmbeddedEndpoint();
    // The chained assignment gives the client's own identity and the requested server identity the
    // same value. The first connection leaves the own identity and the key token unset and is
    // accepted as well.
    net.ServerGUID = net.OwnServerGUID = ServerGuidNet();
    net.ServerName = net.OwnServerName = ServerNameNet();
    net.PublicKeyToken = PublicKeyToken();
    net.Open();
    EXPECT_TRUE(net.Connected());

    // A wrong identity has to be refused by Open() itself, with no login attempted, and must leave
    // the connection unconnected.
    SDCOMConnection wrong;
    wrong.ComputerName = demo->EmbeddedEndpoint();
    wrong.ServerGUID = QStringLiteral("{00000000-0000-0000-0000-000000000000}");
    wrong.ServerName = QStringLiteral("Otro.Servidor");
    const QString message = transportError([&] { wrong.Open(); });
    EXPECT_TRUE(
        message.startsWith(QStringLiteral("El servidor no corresponde a la identidad solicitada")))
        << message.toStdString();
    EXPECT_FALSE(wrong.Connected());
}

TEST_F(ConnectionTest, LoginThenOperationsAndProvidersByReference) {
    SDCOMConnection c;
    openDcom(c);
    // The session belongs to the connection: the calls and the dataset below use c and never pass
    // the session number themselves.
    const LoginResult session = c.Login(QStringLiteral("ANA"), test::DemoDatabase::Password(), 1,
                                        QStringLiteral("QVorpane"), QStringLiteral("PELMAR"));
    EXPECT_GT(session.sessionId, 0);
    EXPECT_EQ(session.userCode, QStringLiteral("ANA"));
    EXPECT_EQ(session.companies.size(), 2);

    const Variant now = c.AppServer().Call(QStringLiteral("BuscarFechaServidor"));
    // Date-times count in days, so 1.0 / 24 allows one hour between the two readings of the clock.
    EXPECT_NEAR(now.toDateTime(), Now(), 1.0 / 24);

    // The dataset reaches its rows through the connection and a provider name. The parameters are
    // created by hand, so their names must match the ones after the colons in the text.
    SClientDataSet records(QStringLiteral("QryNmSapMc"));
    records.SetRemoteServer(&c);
    records.SetProviderName(QStringLiteral("DtsPNmSapMc"));
    records.SetCommandText(QStringLiteral("SELECT * \nFROM NM_SAPMC\nWHERE COD_EMPR = :P_COD_EMPR\n"
                                          "  AND FEC_PROC = :P_FEC_PROC"));
    records.Params()
        .CreateParam(ftSmallint, QStringLiteral("P_COD_EMPR"), ptInput)
        .SetAsSmallInt(1);
    records.Params()
        .CreateParam(ftDateTime, QStringLiteral("P_FEC_PROC"), ptInput)
        .SetAsDateTime(EncodeDate(2024, 1, 31));
    records.Open();
    EXPECT_EQ(records.RecordCount(), 1266);
    EXPECT_EQ(records.FieldByName(QStringLiteral("FEC_PROC")).AsDateTime(),
              EncodeDate(2024, 1, 31));
    // The column type has to survive the trip too: a smallint must not come back as a wider
    // integer.
    EXPECT_EQ(records.FieldByName(QStringLiteral("COD_EMPR")).DataType(), ftSmallint);

    // EjecutarSQL with a statement other than the log deletions: result 1 and the reason.
    Variant statement = VarArrayOf({Variant("DELETE FROM NM_SAPMC")});
    // Arguments go as pointers because an operation writes its answers back into the caller's
    // Variants; the reason for the refusal is read from text after the call.
    Variant unused;
    Variant text = Variant("");
    const Variant result =
        c.AppServer().Call(QStringLiteral("EjecutarSQL"), {&statement, &unused, &text});
    EXPECT_EQ(result.toInt(), 1);
    EXPECT_FALSE(VarToStr(text).isEmpty());
    // Closing and opening fetches the list again, so an unchanged count shows that the DELETE did
    // not run; the rows already held would prove nothing.
    records.Close();
    records.Open();
    EXPECT_EQ(records.RecordCount(), 1266);
}

TEST_F(ConnectionTest, LogoutEndsTheSessionForGood) {
    SDCOMConnection c;
    openDcom(c);
    c.Logout(); // nothing to end yet
    c.Login(QStringLiteral("ANA"), test::DemoDatabase::Password(), 1, QStringLiteral("QVorpane"),
            QStringLiteral("PELMAR"));
    // Shows that the session works before it is ended, so that the same call failing below can be
    // put down to the logout.
    c.AppServer().Call(QStringLiteral("BuscarFechaServidor"));
    c.Logout();
    EXPECT_FALSE(c.Client().hasSession());
    // Logout() ends the session, not the connection: the error speaks of the session and not of a
    // connection that is not open.
    EXPECT_EQ(transportError([&] { c.AppServer().Call(QStringLiteral("BuscarFechaServidor")); }),
              QStringLiteral("Sesión no válida o vencida"));
    c.Logout(); // once is enough
}

TEST_F(ConnectionTest, TransportFailuresSpeakToTheUser) {
    SDCOMConnection c;
    openDcom(c);
    // The connection is open and its identity accepted, so the failure comes from the login. One
    // text serves for a wrong user and a wrong password.
    const QString wrongPassword = transportError([&] {
        c.Login(QStringLiteral("ANA"), QStringLiteral("mala"), 1, QStringLiteral("QVorpane"), {});
    });
    EXPECT_EQ(wrongPassword, QStringLiteral("Usuario o contraseña incorrectos"));

    // Opened but never logged in. Only the presence of a message is required, not its wording.
    SDCOMConnection noSession;
    openDcom(noSession);
    const QString withoutSession =
        transportError([&] { noSession.AppServer().Call(QStringLiteral("BuscarFechaServidor")); });
    EXPECT_FALSE(withoutSession.isEmpty());

    SDCOMConnection down;
    // No server is expected on port 1, so Open() fails while connecting, before any identity can
    // be compared. The message repeats the endpoint as it was set here.
    down.ComputerName = QStringLiteral("127.0.0.1:1");
    down.ServerGUID = ServerGuid();
    down.ServerName = ServerName();
    const QString unreachable = transportError([&] { down.Open(); });
    EXPECT_EQ(unreachable,
              QStringLiteral("No se puede conectar con el servidor de aplicaciones 127.0.0.1:1. "
                             "Verifique que esté en servicio e intente de nuevo."));

    // Never opened, so the operation name does not matter. transportError also requires this
    // misuse to be reported with the Transport kind.
    SDCOMConnection closed;
    EXPECT_TRUE(transportError([&] {
                    closed.AppServer().Call(QStringLiteral("X"));
                }).contains(QStringLiteral("no está abierta")));
}

// A server stopped while the clerk works: one Spanish sentence (the transport's words kept
// as the detail), the listed rows stay, and once the server is back the next call reaches
// it at once, with the session it had.
TEST(LostServerTest, TheNextCallAfterTheServerIsBackReachesIt) {
    // A database and a server of its own, since stopping a shared server would break the other
    // tests.
    test::DemoDatabase demo;
    test::ServerProcess server(demo);
    ASSERT_TRUE(server.Start());
    SDCOMConnection c;
    // Read after Start() and not set again after the restart below, so the restarted server has to
    // be reachable at the same endpoint.
    c.ComputerName = server.Endpoint();
    c.ServerGUID = ServerGuid();
    c.ServerName = ServerName();
    c.Open();
    c.Login(QStringLiteral("ANA"), test::DemoDatabase::Password(), 1, QStringLiteral("QVorpane"),
            QStringLiteral("PELMAR"));
    SClientDataSet records(QStringLiteral("QryNmSapMc"));
    records.SetRemoteServer(&c);
    records.SetProviderName(QStringLiteral("DtsPNmSapMc"));
    const QString listed = QStringLiteral("SELECT * FROM NM_SAPMC WHERE COD_EMPR = 1");
    records.Reopen(listed);
    const int rows = records.RecordCount();
    // With no rows at the start, the later checks that the rows were kept would prove nothing, so
    // the test stops here.
    ASSERT_GT(rows, 0);

    server.Stop();
    try {
        // A text different from the listed one, so that a CommandText left behind by the failed
        // attempt can be told from the one that was restored.
        records.Reopen(listed + QStringLiteral(" AND TIP_REGI = 'X'"));
        ADD_FAILURE() << "no error";
    } catch (const Exception& e) {
        EXPECT_EQ(e.message(), QStringLiteral("No se puede conectar con el servidor de "
                                              "aplicaciones %1. Verifique que esté en servicio "
                                              "e intente de nuevo.")
                                   .arg(server.Endpoint()));
        // The transport's words stay out of message(), which the user reads, and are joined to it
        // in parentheses by MessageWithDetail().
        EXPECT_FALSE(e.detail().isEmpty());
        EXPECT_TRUE(MessageWithDetail(e).endsWith(e.detail() + QLatin1Char(')')));
    }
    // A failed Reopen() must change nothing: the list is still open, with its rows and with the
    // text that produced them.
    EXPECT_TRUE(records.Active());
    EXPECT_EQ(records.RecordCount(), rows);
    EXPECT_EQ(records.CommandText(), listed);
    // Failed attempts grow the pause of a channel before its next try: a few of them first.
    for (int i = 0; i < 3; ++i)
        EXPECT_THROW(c.AppServer().Call(QStringLiteral("BuscarFechaServidor")), Exception);

    ASSERT_TRUE(server.Start());
    // No Open(), Login() or retry comes first, so this call has to succeed at its first attempt.
    EXPECT_NEAR(c.AppServer().Call(QStringLiteral("BuscarFechaServidor")).toDateTime(), Now(),
                1.0 / 24);
    records.Reopen(listed);
    EXPECT_EQ(records.RecordCount(), rows);
}

// The same client code against a real server process over TCP loopback and against the
// server embedded in this process.
class TransportTest : public testing::TestWithParam<bool> {
  protected:
    // Runs once for the suite. The process is started for the embedded cases too, and SetUp()
    // requires its address in both, so a server that does not start fails every case.
    static void SetUpTestSuite() {
        demo = new test::DemoDatabase;
        server = new QProcess;
        // With both channels merged, the address line is found whether the server prints it on
        // standard output or on standard error.
        server->setProcessChannelMode(QProcess::MergedChannels);
        // Port 0 lets the system pick a free port, so parallel runs do not collide; the real
        // address is therefore known only from the line the server prints.
        server->start(test::DemoDatabase::ServerBinary(),
                      {QStringLiteral("serve"), QStringLiteral("--db"), demo->DatabaseFile(),
                       QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0"),
                       QStringLiteral("--output"), demo->Folder() + QStringLiteral("/salida")});
        // Each wait lasts up to ten seconds. If nothing comes, or the process ends, the loop stops
        // with tcp still empty and SetUp() reports it.
        while (server->waitForReadyRead(10000)) {
            const QString line = QString::fromUtf8(server->readLine()).trimmed();
            const QString opening = QStringLiteral("escuchando en ");
            if (line.startsWith(opening)) {
                tcp = line.mid(opening.size());
                break;
            }
        }
    }
    static void TearDownTestSuite() {
        // The process goes before the database it works on. It is asked to end and given five
        // seconds; deleting the QProcess kills one that is still running.
        server->terminate();
        server->waitForFinished(5000);
        delete server;
        delete demo;
    }

    // Runs before each test on a new fixture object, so every test has its own connection and
    // session. A fatal failure here keeps the test body from running.
    void SetUp() override {
        ASSERT_FALSE(tcp.isEmpty()) << "the server did not start";
        c.ComputerName = GetParam() ? tcp : demo->EmbeddedEndpoint();
        c.ServerGUID = ServerGuid();
        c.ServerName = ServerName();
        c.Open();
        session = c.Login(QStringLiteral("ANA"), test::DemoDatabase::Password(), 1,
                          QStringLiteral("QVorpane"), QStringLiteral("PELMAR"));
    }

    // Opens a provider in a dataset that lives only for this call and returns its row count;
    // errors pass to the caller. Parameters are created as ftUnknown, so the only type stated is
    // that of the Variant. An empty text leaves the provider without a statement from the client.
    int openProvider(const QString& provider, const QString& text,
                     const QList<std::pair<QString, Variant>>& params = {}) {
        SClientDataSet ds(provider);
        ds.SetRemoteServer(&c);
        ds.SetProviderName(provider);
        ds.SetCommandText(text);
        for (const auto& [name, value] : params) {
            TParam& p = ds.Params().CreateParam(ftUnknown, name, ptInput);
            p.SetValue(value);
        }
        ds.Open();
        return ds.RecordCount();
    }

    static test::DemoDatabase* demo;
    static QProcess* server;
    static QString tcp;
    SDCOMConnection c;
    LoginResult session;
};

test::DemoDatabase* TransportTest::demo = nullptr;
QProcess* TransportTest::server = nullptr;
QString TransportTest::tcp;

TEST_P(TransportTest, EveryOperationByNameWithItsArgumentsWrittenBack) {
    Variant protocol("DCOM"), computer("");
    EXPECT_EQ(c.AppServer().Call(QStringLiteral("Set_Appserver"), {&protocol, &computer}).toInt(),
              0);

    // The nine values are told apart by position alone. The company comes before the user here,
    // whereas Login() takes the user first.
    Variant login =
        VarArrayOf({Variant("PELMAR"), Variant("ANA"), Variant(test::DemoDatabase::Password()),
                    Variant("A"), Variant::FromInt32(1), Variant("QVorpane"), Variant("127.0.0.1"),
                    Variant("DCOM"), Variant("N")});
    Variant empty, text("");
    EXPECT_EQ(c.AppServer().Call(QStringLiteral("ProgramLogin"), {&login, &empty, &text}).toInt(),
              0)
        << VarToStr(text).toStdString();

    // The session number from the login in SetUp() travels as one of the values, and the From...
    // calls fix the width of each number.
    Variant input = VarArrayOf({Variant("SELECT * FROM NM_SAPMC WHERE COD_EMPR = 1\r\n"),
                                Variant::FromDate(EncodeDate(2024, 1, 31)), Variant("SAPUSR"),
                                Variant::FromInt32(session.sessionId), Variant::FromUInt8(1)});
    Variant output, message("");
    const Variant result =
        c.AppServer().Call(QStringLiteral("Procesar"), {&input, &output, &message});
    // Only the type of the result is required here, not a given outcome.
    EXPECT_TRUE(result.isInteger());

    Variant request = VarArrayOf({Variant("GetFile"), Variant("no-existe.txt")});
    Variant reply;
    // A file that does not exist is reported by a nonzero result, with the reason in the first
    // element of the reply, not by an exception.
    EXPECT_NE(c.AppServer().Call(QStringLiteral("Generic"), {&request, &reply}).toInt(), 0);
    EXPECT_FALSE(VarToStr(reply.at(0)).isEmpty());

    // The answer follows the order of the codes: names.at(0) belongs to 169 and names.at(1) to 5.
    Variant codes = VarArrayOf({Variant::FromInt16(169), Variant::FromInt16(5)});
    Variant names, why("");
    EXPECT_EQ(c.AppServer().Call(QStringLiteral("DiviPol"), {&codes, &names, &why}).toInt(), 0)
        << VarToStr(why).toStdString();
    EXPECT_EQ(names.at(0).toString().toUpper(), QStringLiteral("COLOMBIA"));
    EXPECT_FALSE(names.at(1).toString().isEmpty());

    // Text where a numeric code belongs: the refusal is a nonzero result with its reason, not an
    // exception.
    Variant bad = VarArrayOf({Variant("x")});
    EXPECT_NE(c.AppServer().Call(QStringLiteral("DiviPol"), {&bad, &names, &why}).toInt(), 0);
    EXPECT_FALSE(VarToStr(why).isEmpty());
}

TEST_P(TransportTest, EveryProviderOpensThroughTheClientDataset) {
    EXPECT_EQ(
        openProvider(
            QStringLiteral("DtsPNmSapMc"),
            QStringLiteral(
                "SELECT * FROM NM_SAPMC WHERE COD_EMPR = :P_COD_EMPR AND FEC_PROC = :P_FEC_PROC"),
            {{QStringLiteral("P_COD_EMPR"), Variant::FromInt16(1)},
             {QStringLiteral("P_FEC_PROC"), Variant::FromDate(EncodeDate(2024, 2, 29))}}),
        2400);
    EXPECT_EQ(openProvider(
                  QStringLiteral("DtsPGnPakac"),
                  QStringLiteral(
                      "SELECT\n  USA_RFTP, ARC_PHAT\nFROM GN_PAKAC\nWHERE COD_EMPR = :P_COD_EMPR"),
                  {{QStringLiteral("P_COD_EMPR"), Variant::FromInt16(1)}}),
              1);
    // This provider and the next open without a text from the client, on parameters alone. For the
    // session just made they must open and be empty.
    EXPECT_EQ(
        openProvider(QStringLiteral("DtsPGnDloge"), {},
                     {{QStringLiteral("PSM_COD_EMPR"), Variant::FromInt16(1)},
                      {QStringLiteral("PIN_RMT_LOGP"), Variant::FromInt32(session.sessionId)}}),
        0);
    EXPECT_EQ(
        openProvider(QStringLiteral("DtsPGnRgpro"), {},
                     {{QStringLiteral("PSM_COD_EMPR"), Variant::FromInt16(1)},
                      {QStringLiteral("PIN_RMT_IPRO"), Variant::FromInt32(session.sessionId)}}),
        0);
    EXPECT_GT(
        openProvider(QStringLiteral("DtsPTemporal"),
                     QStringLiteral(
                         "select cod_pais,cod_dpto,nom_mpio from gn_divip where  cod_mpio =  0\n")),
        30);
    // The same two companies that the login reports.
    EXPECT_EQ(openProvider(QStringLiteral("DtsPGnEmpre"), {}), 2);
    try {
        // This provider runs a text sent by the client, but not on every table: gn_divip opens
        // above, while GN_USUAR has to be refused.
        openProvider(QStringLiteral("DtsPTemporal"), QStringLiteral("select * from GN_USUAR"));
        ADD_FAILURE() << "another table was read";
    } catch (const Exception& e) {
        EXPECT_EQ(e.kind(), ErrorKind::Transport);
    }
}

INSTANTIATE_TEST_SUITE_P(BothTransports, TransportTest, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& p) {
                             // The returned word ends the test's name, which then tells the
                             // transport instead of showing 0 or 1. It may hold only letters,
                             // digits and underscores.
                             return p.param ? "Tcp" : "InProcess";
                         });

} // namespace
