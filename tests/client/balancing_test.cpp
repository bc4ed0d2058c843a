// One connection to several servers: calls go round robin over those that are up and say
// SERVING, a server whose database is gone is skipped until it is back, and a session
// carries on when its server stops (the servers share one database, and the sessions in it).
#include "client/channelfactory.h"
#include "client/listednamesverifier.h"
#include "client/pluginidentity.h"
#include "client/sdcomconnection.h"
#include "client/serverlist.h"
#include "platform/error.h"
#include "rpc/app_server.h"
#include "support/demodatabase.h"

#include <QDir>
#include <QFile>
#include <chrono>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>

using namespace qv;

namespace {

TEST(ServerList, AddressesOfAListAndTheTargetThatBalancesOverThem) {
    const struct {
        const char* endpoint;
        const char* target; ///< empty: refused
    } cases[] = {
        {"127.0.0.1:5001,127.0.0.2:5002", "ipv4:127.0.0.1:5001,127.0.0.2:5002"},
        {" 127.0.0.1:5001 , localhost:5002 ", "ipv4:127.0.0.1:5001,127.0.0.1:5002"},
        {"127.0.0.1:5001,127.0.0.1:5001", "ipv4:127.0.0.1:5001"},
        {"[::1]:5001,[::1]:5002", "ipv6:[::1]:5001,[::1]:5002"},
        {"[::1]:5001,127.0.0.1:5002", ""}, // no family in common
        {"127.0.0.1:5001,,127.0.0.1:5002", ""},
        {"127.0.0.1:5001,127.0.0.1", ""},
        {"127.0.0.1:5001,127.0.0.1:70000", ""},
        {"[::1:5001,127.0.0.1:5002", ""},
        {"127.0.0.1:5001,nombre.invalid:5002", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.endpoint);
        // One body checks both outcomes: a target returned for a refused row differs from the
        // empty string and fails, while an exception on an accepted row fails the comparison below
        // and prints its message.
        try {
            EXPECT_EQ(BalancedTarget(ParseServerList(QString::fromLatin1(c.endpoint))), c.target);
        } catch (const Exception& e) {
            EXPECT_EQ(e.kind(), ErrorKind::Transport);
            EXPECT_STREQ(c.target, "") << e.message().toStdString();
        }
    }
}

// The rows fix the matching rules: letter case is ignored, a wildcard stands for exactly one
// label, and the common name counts only when the certificate lists no other names. Addresses are
// compared by value, so 0:0:0:0:0:0:0:1 matches ::1.
TEST(ServerList, ACertificateIsTakenForTheServerItNames) {
    const QStringList none;
    const struct {
        QStringList dns;
        QStringList ips;
        const char* commonName;
        const char* host;
        bool names;
    } cases[] = {
        {{"app1.example.org", "app2.example.org"}, none, "", "APP2.example.org", true},
        {{"*.example.org"}, none, "", "app3.example.org", true},
        {{"*.example.org"}, none, "", "example.org", false},
        {{"*.example.org"}, none, "", "a.b.example.org", false},
        {{"app1.example.org"}, none, "app2.example.org", "app2.example.org", false},
        {none, none, "app2.example.org", "app2.example.org", true}, // no names: the CN
        {none, {"10.0.0.2", "::1"}, "", "10.0.0.2", true},
        {none, {"10.0.0.2"}, "", "10.0.0.3", false},
        {none, {"0:0:0:0:0:0:0:1"}, "", "::1", true},
        {{"10.0.0.2"}, none, "", "10.0.0.2", false}, // an address is named as an address
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host);
        EXPECT_EQ(CertificateNamesHost(c.dns, c.ips, QString::fromLatin1(c.commonName),
                                       QString::fromLatin1(c.host)),
                  c.names);
    }
}

// A server of the test on the demo database, under a path of its own (a link) so that its
// health check alone can lose the database; it counts its log-ins.
class Instance {
  public:
    Instance(const test::DemoDatabase& demo, const QString& name)
        : m_link(demo.Folder() + QLatin1Char('/') + name + QStringLiteral(".db")),
          m_target(demo.DatabaseFile()) {
        // The link must exist before the server starts, since the server opens the database
        // through it.
        connect();
        server::ServerOptions options;
        options.databasePath = m_link.toStdString();
        options.outputFolder = (demo.Folder() + QStringLiteral("/salida-") + name).toStdString();
        options.identity.dcomClassId = ServerGuid().toStdString();
        options.identity.dcomName = ServerName().toStdString();
        options.identity.netGuid = ServerGuidNet().toStdString();
        options.identity.netName = ServerNameNet().toStdString();
        options.identity.publicKeyToken = PublicKeyToken().toStdString();
        // A short interval lets the server notice a removed or restored link well within the limit
        // of waitServing.
        options.healthInterval = std::chrono::milliseconds(50);
        options.logSink = [this](const std::string& line) {
            std::lock_guard lock(m_mutex);
            if (line.find("Login user=") != std::string::npos)
                ++m_logins;
            // "NOT_SERVING" contains "SERVING", so the longer word has to be tested first; the
            // other order would read a lost database as a healthy server.
            if (line.find("NOT_SERVING") != std::string::npos)
                m_serving = false;
            else if (line.find("SERVING") != std::string::npos)
                m_serving = true;
        };
        m_host = server::AppServerHost::StartTcp(std::move(options), "127.0.0.1:0");
    }

    QString address() const { return QString::fromStdString(m_host->address()); }
    void stop() { m_host->shutdown(); }
    // Only the link goes; the database file stays, so the other instance and the sessions stored
    // there are unaffected.
    void disconnect() { QFile::remove(m_link); }
    void connect() { QFile::link(m_target, m_link); }
    int logins() {
        std::lock_guard lock(m_mutex);
        return m_logins;
    }
    // Polls up to 200 times, 20 ms apart, so it gives up after about 4 seconds. The inner block
    // releases the lock before each sleep, so the log sink can update the state meanwhile.
    bool waitServing(bool serving) {
        for (int i = 0; i < 200; ++i) {
            {
                std::lock_guard lock(m_mutex);
                if (m_serving == serving)
                    return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

  private:
    QString m_link;
    QString m_target;
    std::mutex m_mutex;
    int m_logins = 0;
    // Starts as true, so waitServing(true) proves something only after a wait for false has
    // succeeded.
    bool m_serving = true;
    // Declared last so that it is destroyed first: the log sink captures this object and uses the
    // mutex and counters above, which must outlive the server.
    std::unique_ptr<server::AppServerHost> m_host;
};

class BalancingTest : public testing::Test {
  protected:
    void open(SDCOMConnection& c) {
        c.ComputerName = a.address() + QLatin1Char(',') + b.address();
        c.ServerGUID = ServerGuid();
        c.ServerName = ServerName();
        c.Open();
    }
    void logins(SDCOMConnection& c, int count) {
        for (int i = 0; i < count; ++i)
            c.Login(QStringLiteral("ANA"), test::DemoDatabase::Password(), 1,
                    QStringLiteral("QVorpane"), QStringLiteral("PELMAR"));
    }

    // Declared before the instances because their constructors read its folder and file; it is
    // also destroyed after them.
    test::DemoDatabase demo;
    Instance a{demo, QStringLiteral("a")};
    Instance b{demo, QStringLiteral("b")};
};

TEST_F(BalancingTest, CallsGoRoundRobinAndSkipAServerWhoseDatabaseIsGone) {
    SDCOMConnection c;
    open(c);
    // Without this pause the first calls could all go to whichever server connected first, and the
    // other count would stay at 0.
    std::this_thread::sleep_for(std::chrono::milliseconds(200)); // both connected
    logins(c, 6);
    EXPECT_GT(a.logins(), 0);
    EXPECT_GT(b.logins(), 0);

    a.disconnect();
    ASSERT_TRUE(a.waitServing(false));
    // The wait above shows only that the server knows its own state. The client learns it later,
    // and until then a login could still reach this server.
    std::this_thread::sleep_for(std::chrono::milliseconds(500)); // the client hears of it
    // Taken after the pause, so it includes the earlier logins; an unchanged count after six more
    // means that all of them went elsewhere.
    const int before = a.logins();
    logins(c, 6);
    EXPECT_EQ(a.logins(), before);

    a.connect();
    ASSERT_TRUE(a.waitServing(true));
    // The client needs time to take the server back into the rotation before the logins that must
    // raise its count.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    logins(c, 6);
    EXPECT_GT(a.logins(), before);
}

TEST_F(BalancingTest, ASessionCarriesOnWhenItsServerStops) {
    SDCOMConnection c;
    open(c);
    logins(c, 1);
    // Exactly one login was made, so the instance that counted it is the one that opened the
    // session.
    Instance& first = a.logins() == 1 ? a : b;
    first.stop();
    // Several calls in a row, so that a single lucky turn is not enough: each must be answered by
    // the remaining server, which finds the session in the shared database.
    for (int i = 0; i < 4; ++i)
        EXPECT_NO_THROW(c.AppServer().Call(QStringLiteral("BuscarFechaServidor")));
    (&first == &a ? b : a).stop();
    // With both servers stopped the call has nowhere to go and must fail, which also shows that
    // the calls above were really answered by the second server.
    EXPECT_THROW(c.AppServer().Call(QStringLiteral("BuscarFechaServidor")), Exception);
}

} // namespace
