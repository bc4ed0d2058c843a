/*
 * Runs SDCOMConnection and SClientDataSet against a demo server that the whole suite shares.
 * Open() presents the server's identity, Login() starts the session that later calls need, and a
 * dataset fetches its records through the connection it is given. Failures of the connection must
 * arrive as an Exception of kind Transport, with a message for the user.
 */
#include "demodatabase.h"

#include "host/pluginidentity.h"
#include "host/sclientdataset.h"
#include "host/sdcomconnection.h"

#include "platform/datetime.h"
#include "platform/error.h"

#include <gtest/gtest.h>

using namespace qv;

namespace {

class ConnectionTest : public testing::Test {
protected:
    // Made once, before the first test, and deleted after the last, so a change to its data would
    // be seen by the tests that follow.
    static void SetUpTestSuite() { demo = new test::DemoDatabase; }
    static void TearDownTestSuite() {
        delete demo;
        demo = nullptr;
    }

    void openDcom(SDCOMConnection& c) {
        // Address and identity have to be set before Open(), which uses them.
        c.ComputerName = demo->EmbeddedEndpoint();
        c.ServerGUID = ServerGuid();
        c.ServerName = ServerName();
        c.Open();
    }

    static test::DemoDatabase* demo;
};

test::DemoDatabase* ConnectionTest::demo = nullptr;

// Runs a call that must fail and gives its message. A call that raises nothing is recorded as a
// failure and gives an empty text, so the test goes on; an exception of another type passes
// through.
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

TEST_F(ConnectionTest, IdentitiesTheServerAcceptsAndRefuses) {
    SDCOMConnection dcom;
    openDcom(dcom);
    EXPECT_TRUE(dcom.Connected());

    SDCOMConnection net;
    net.ComputerName = demo->EmbeddedEndpoint();
    // This identity sets the own GUID and name to the requested ones and adds a public key token;
    // the first connection needed none of these.
    net.ServerGUID = net.OwnServerGUID = ServerGuidNet();
    net.ServerName = net.OwnServerName = ServerNameNet();
    net.PublicKeyToken = PublicKeyToken();
    net.Open();
    EXPECT_TRUE(net.Connected());

    SDCOMConnection wrong;
    wrong.ComputerName = demo->EmbeddedEndpoint();
    wrong.ServerGUID = QStringLiteral("{00000000-0000-0000-0000-000000000000}");
    wrong.ServerName = QStringLiteral("Otro.Servidor");
    // The refusal comes from Open() itself, and the connection must then still count as closed.
    const QString message = transportError([&] { wrong.Open(); });
    EXPECT_TRUE(message.startsWith(QStringLiteral("El servidor no corresponde a la identidad solicitada")))
        << message.toStdString();
    EXPECT_FALSE(wrong.Connected());
}

TEST_F(ConnectionTest, LoginThenOperationsAndProvidersByReference) {
    SDCOMConnection c;
    openDcom(c);
    const LoginResult session =
        c.Login(QStringLiteral("ANA"), test::DemoDatabase::Password(), 1, QStringLiteral("QVorpane"),
                QStringLiteral("PELMAR"));
    EXPECT_GT(session.sessionId, 0);
    EXPECT_EQ(session.userCode, QStringLiteral("ANA"));
    EXPECT_EQ(session.companies.size(), 2);

    const Variant now = c.AppServer().Call(QStringLiteral("BuscarFechaServidor"));
    // Dates count in days, so 1/24 allows an hour between the two clocks.
    EXPECT_NEAR(now.toDateTime(), Now(), 1.0 / 24);

    SClientDataSet records(QStringLiteral("QryNmSapMc"));
    records.SetRemoteServer(&c);
    records.SetProviderName(QStringLiteral("DtsPNmSapMc"));
    // The two :P_ markers take their values from the parameters of the same names, which must
    // exist before Open().
    records.SetCommandText(QStringLiteral("SELECT * \nFROM NM_SAPMC\nWHERE COD_EMPR = :P_COD_EMPR\n"
                                          "  AND FEC_PROC = :P_FEC_PROC"));
    records.Params().CreateParam(ftSmallint, QStringLiteral("P_COD_EMPR"), ptInput).SetAsSmallInt(1);
    records.Params().CreateParam(ftDateTime, QStringLiteral("P_FEC_PROC"), ptInput)
        .SetAsDateTime(EncodeDate(2024, 1, 31));
    records.Open();
    EXPECT_EQ(records.RecordCount(), 1266);
    EXPECT_EQ(records.FieldByName(QStringLiteral("FEC_PROC")).AsDateTime(), EncodeDate(2024, 1, 31));
    EXPECT_EQ(records.FieldByName(QStringLiteral("COD_EMPR")).DataType(), ftSmallint);

    // EjecutarSQL with a statement other than the log deletions: result 1 and the reason.
    Variant statement = VarArrayOf({Variant("DELETE FROM NM_SAPMC")});
    Variant unused;
    Variant text = Variant("");
    // The arguments go by address so that the server can write into them: text leaves empty and
    // comes back with the reason.
    const Variant result = c.AppServer().Call(QStringLiteral("EjecutarSQL"), {&statement, &unused, &text});
    EXPECT_EQ(result.toInt(), 1);
    EXPECT_FALSE(VarToStr(text).isEmpty());
    records.Close();
    // Opening again fetches the records anew; the same count shows that the DELETE was not carried
    // out.
    records.Open();
    EXPECT_EQ(records.RecordCount(), 1266);
}

TEST_F(ConnectionTest, TransportFailuresSpeakToTheUser) {
    SDCOMConnection c;
    openDcom(c);
    // The connection opens with the identity alone; the password is checked only in Login().
    const QString wrongPassword = transportError([&] {
        c.Login(QStringLiteral("ANA"), QStringLiteral("mala"), 1, QStringLiteral("QVorpane"), {});
    });
    EXPECT_EQ(wrongPassword, QStringLiteral("Usuario o contraseña incorrectos"));

    // Open but never logged in, so the call has to be refused for lack of a session.
    SDCOMConnection noSession;
    openDcom(noSession);
    const QString withoutSession =
        transportError([&] { noSession.AppServer().Call(QStringLiteral("BuscarFechaServidor")); });
    EXPECT_FALSE(withoutSession.isEmpty());

    SDCOMConnection down;
    // Nothing normally listens on port 1, so the connection is refused at once instead of waiting
    // for a timeout.
    down.ComputerName = QStringLiteral("127.0.0.1:1");
    down.ServerGUID = ServerGuid();
    down.ServerName = ServerName();
    const QString unreachable = transportError([&] { down.Open(); });
    EXPECT_TRUE(unreachable.startsWith(QStringLiteral("No se puede conectar con el servidor de aplicaciones 127.0.0.1:1")))
        << unreachable.toStdString();

    SDCOMConnection closed;
    EXPECT_TRUE(transportError([&] { closed.AppServer().Call(QStringLiteral("X")); })
                    .contains(QStringLiteral("no está abierta")));
}

} // namespace
