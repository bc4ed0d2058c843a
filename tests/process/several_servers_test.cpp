// The whole system with several servers: a primary PostgreSQL and a standby streaming from it,
// three serve processes on them with scratch folders of their own, and the clerk's form with
// the three addresses. A run and its files are fetched through every instance; an instance
// killed in the middle of a run, the primary stopped and the standby promoted, and the
// database restarted each end with a run whose files are those of the same run on SQLite,
// and the journal keeps every delivered run.

#include "client/pluginidentity.h"
#include "client/sdcomconnection.h"
#include "db/database.h"
#include "db/postgres_dialect.h"
#include "framework/sessionglobals.h"
#include "platform/error.h"
#include "platform/formatsettings.h"
#include "platform/variant.h"
#include "process/dtmvorpane.h"
#include "process/frmvorpane.h"
#include "support/demodatabase.h"
#include "support/demoload.h"
#include "support/formrunfixture.h"
#include "support/health_probe.h"
#include "support/netnamespaces.h"
#include "support/pg_replica_pair.h"
#include "support/serverprogram.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QThread>
#include <functional>
#include <gtest/gtest.h>
#include <iostream>
#include <memory>
#include <set>

using namespace qv;

namespace {

using test::InitDemo;
using test::LinesWithoutTheirNumber;
using test::ReadAll;
using test::RunServerProgram;

constexpr const char* kSuccess = "Proceso Terminado Exitosamente.";

// The demo's company 1 on 29/02/2024, and the same records a hundred times on 29/03/2024: a
// run long enough to be cut in the middle.
struct RunDate {
    const char* date;
    const char* stamp;
};
constexpr RunDate kShort{"29/02/2024", "20240229"};
constexpr RunDate kLong{"29/03/2024", "20240329"};

const char* const kColumns =
    "COD_CONC, TIP_REGI, CLA_CONT, MAN_SCME, COD_CUEN, COD_CCOS, COD_UNEG, TIP_CONT, "
    "TIP_MANO, NIT_TERC, VAL_TRAN, NAT_TRAN, OBS_ERVA, ACT_USUA, ACT_HORA, ACT_ESTA";

// The long date's records from the short date's, numbered the same on both databases.
std::string longRecords(const std::string& series) {
    return std::string("INSERT INTO NM_SAPMC (COD_EMPR, FEC_PROC, FEC_DOCU, IDE_DOCU, ") +
           kColumns +
           ") SELECT COD_EMPR, '2024-03-29 00:00:00', FEC_DOCU, IDE_DOCU + 100000 * n, " +
           kColumns + " FROM NM_SAPMC, " + series +
           " WHERE COD_EMPR = 1 AND FEC_PROC LIKE '2024-02-29%'";
}

// A `qvorpane-server serve` of the test, with its scratch folder and its log; `prefix` runs it
// (in a network namespace, say).
class ServeInstance {
  public:
    ServeInstance(const QString& uri, const QString& folder, QStringList prefix = {},
                  QString listen = QStringLiteral("127.0.0.1:0"), QStringList extra = {})
        : m_folder(folder), m_uri(uri), m_prefix(std::move(prefix)), m_listen(std::move(listen)),
          m_extra(std::move(extra)) {
        QDir().mkpath(scratch());
        m_process.setStandardErrorFile(folder + QStringLiteral("/serve.log"), QIODevice::Append);
    }
    ~ServeInstance() { Stop(); }

    bool Start() {
        QStringList arguments = m_prefix;
        arguments << test::DemoDatabase::ServerBinary() << QStringLiteral("serve")
                  << QStringLiteral("--db") << m_uri << QStringLiteral("--listen") << m_listen
                  << QStringLiteral("--output") << scratch() << m_extra;
        const QString program = arguments.takeFirst();
        m_process.start(program, arguments);
        while (m_process.waitForReadyRead(20000)) {
            while (m_process.canReadLine()) {
                const QString line = QString::fromUtf8(m_process.readLine()).trimmed();
                const QString opening = QStringLiteral("escuchando en ");
                if (line.startsWith(opening)) {
                    m_address = line.mid(opening.size()).section(QLatin1Char(' '), 0, 0);
                    return true;
                }
            }
        }
        return false;
    }
    void Kill() {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
    void Stop() {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.terminate();
        if (!m_process.waitForFinished(10000))
            Kill();
    }
    bool Running() const { return m_process.state() == QProcess::Running; }
    // Running, or how it ended (a process that ended while nobody looked is reaped now).
    QString State() {
        m_process.waitForFinished(100);
        if (Running())
            return QStringLiteral("running");
        return m_process.exitStatus() == QProcess::CrashExit
                   ? QStringLiteral("crashed (signal %1)").arg(m_process.exitCode())
                   : QStringLiteral("exited %1").arg(m_process.exitCode());
    }

    const QString& Address() const { return m_address; }
    QString Log() const { return m_folder + QStringLiteral("/serve.log"); }
    QString scratch() const { return m_folder + QStringLiteral("/salida"); }
    // What the scratch folder holds now: a generation leaves its file there as it writes it.
    QStringList ScratchFiles() const {
        return QDir(scratch()).entryList(QDir::Files | QDir::Hidden);
    }

  private:
    QString m_folder;
    QString m_uri;
    QStringList m_prefix;
    QString m_listen;
    QStringList m_extra;
    QProcess m_process;
    QString m_address;
};

class SeveralServersTest : public test::FormRunFixture {
  protected:
    void SetUp() override {
        SetFormatSettings(test::DayFirst());
        prepare(folder.path(), folder.path());
    }

    // The clusters, the demo database on them, the three instances (in namespaces of their
    // own when `spaces` is given: each reaches the clusters through its own link and serves over
    // TLS on its own address) and the form with their addresses.
    void startSystem(const test::NetNamespaces* spaces = nullptr) {
        std::vector<std::string> listen = {"127.0.0.1"};
        for (int i = 0; spaces && i < 3; ++i)
            listen.push_back(test::NetNamespaces::HostAddress(i).toStdString());
        try {
            pair = std::make_unique<server::test::PgReplicaPair>(listen);
        } catch (const std::exception& e) {
            FAIL() << "the PostgreSQL clusters do not start: " << e.what();
        }
        uri = pair->CreateServerDatabase("qv_varios");
        ASSERT_TRUE(QDir().mkpath(publicFolder()));
        QString printed;
        ASSERT_EQ(InitDemo(QString::fromStdString(uri), publicFolder(), &printed), 0)
            << printed.toStdString();
        admin()->executeScript(longRecords("generate_series(1, 100) AS g(n)"));
        addLongRecordsOnSqlite();
        QStringList addresses;
        for (int i = 0; i < 3; ++i) {
            const QString place = folder.filePath(QStringLiteral("serve%1").arg(i));
            if (spaces) {
                QStringList tls;
                ASSERT_TRUE(certificateFor(i, place, &tls));
                instances.push_back(std::make_unique<ServeInstance>(
                    QString::fromStdString(
                        pair->Uri("qv_varios", "qv_servidor",
                                  test::NetNamespaces::HostAddress(i).toStdString())),
                    place, spaces->Exec(i), test::NetNamespaces::Address(i) + QStringLiteral(":0"),
                    tls));
            } else {
                instances.push_back(
                    std::make_unique<ServeInstance>(QString::fromStdString(uri), place));
            }
            ASSERT_TRUE(instances.back()->Start()) << "instance " << i << " did not start";
            addresses << instances.back()->Address();
        }
        load(test::DemoLoad(addresses.join(QLatin1Char(','))));
        form->EdtUsuario->setText(QStringLiteral("SAPNOMINA"));
        display->answer = true; // a date run again is run again
    }

    // A certificate of instance `i` for its own address only, signed by itself; the client
    // trusts the three (QVORPANE_TLS_ROOTS).
    bool certificateFor(int i, const QString& place, QStringList* arguments) {
        QDir().mkpath(place);
        const QString key = place + QStringLiteral("/clave.pem");
        const QString certificate = place + QStringLiteral("/certificado.pem");
        QProcess openssl;
        openssl.setProcessChannelMode(QProcess::MergedChannels);
        openssl.start(QStringLiteral("openssl"),
                      {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                       QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                       QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
                       QStringLiteral("-days"), QStringLiteral("1"), QStringLiteral("-subj"),
                       QStringLiteral("/CN=qvorpane-%1").arg(i), QStringLiteral("-addext"),
                       QStringLiteral("subjectAltName=IP:") + test::NetNamespaces::Address(i),
                       QStringLiteral("-keyout"), key, QStringLiteral("-out"), certificate});
        if (!openssl.waitForFinished(30000) || openssl.exitCode() != 0) {
            ADD_FAILURE() << openssl.readAll().toStdString();
            return false;
        }
        roots += ReadAll(certificate);
        QFile file(folder.filePath(QStringLiteral("raices.pem")));
        if (!file.open(QIODevice::WriteOnly) || file.write(roots) != roots.size())
            return false;
        qputenv("QVORPANE_TLS_ROOTS", file.fileName().toUtf8());
        *arguments = {QStringLiteral("--tls-cert"), certificate, QStringLiteral("--tls-key"), key};
        return true;
    }

    void TearDown() override {
        FormRunFixture::TearDown();
        qunsetenv("QVORPANE_TLS_ROOTS");
        instances.clear();
        pair.reset();
        ns.reset();
    }

    QString publicFolder() const { return folder.filePath(QStringLiteral("publico")); }

    std::unique_ptr<server::Connection> admin() const {
        return server::OpenPostgres(pair->Uri("qv_varios", "qvorpane"));
    }

    void addLongRecordsOnSqlite() {
        QSqlDatabase db =
            QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("ref"));
        db.setDatabaseName(sqlite.DatabaseFile());
        ASSERT_TRUE(db.open());
        QSqlQuery q(db);
        ASSERT_TRUE(q.exec(QString::fromStdString(
            "WITH RECURSIVE g(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM g WHERE n < 100) " +
            longRecords("g"))))
            << q.lastError().text().toStdString();
        q.finish();
        db.close();
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(QStringLiteral("ref"));
    }

    // The lines of the same run's files on the SQLite demo, generated once per date.
    const QStringList& onSqlite(const RunDate& d, const char* kind) {
        const QString key = QLatin1String(d.stamp) + QLatin1String(kind);
        if (!reference.contains(key)) {
            const QString into =
                folder.filePath(QStringLiteral("sqlite-") + QLatin1String(d.stamp));
            QDir().mkpath(into);
            QString printed;
            RunServerProgram(
                {QStringLiteral("generate"), QStringLiteral("--db"), sqlite.DatabaseFile(),
                 QStringLiteral("--company"), QStringLiteral("1"), QStringLiteral("--date"),
                 QString::fromLatin1(d.date), QStringLiteral("--sap-user"),
                 QStringLiteral("SAPNOMINA"), QStringLiteral("--user"), QStringLiteral("ANA"),
                 QStringLiteral("--replace"), QStringLiteral("--deliver-to"), into},
                &printed);
            const qsizetype at = printed.indexOf(QStringLiteral("(sesión "));
            const int session = printed.mid(at + 8).section(QLatin1Char(')'), 0, 0).toInt();
            for (const char* k : {"SAPCAB", "SAPDET"})
                reference[QLatin1String(d.stamp) + QLatin1String(k)] =
                    LinesWithoutTheirNumber(ReadAll(into + fileName(k, d, session)));
        }
        return reference[key];
    }

    // ANA's session over a connection to `instance` alone.
    static std::unique_ptr<SDCOMConnection> connectTo(const ServeInstance& instance) {
        auto c = std::make_unique<SDCOMConnection>();
        c->ComputerName = instance.Address();
        c->ServerGUID = ServerGuid();
        c->ServerName = ServerName();
        c->Open();
        c->Login(QStringLiteral("ANA"), test::DemoDatabase::Password(), 1,
                 QStringLiteral("QVorpane"), QStringLiteral("PELMAR"));
        return c;
    }

    static QString fileName(const char* kind, const RunDate& d, int session) {
        return QStringLiteral("/%1_1_%2_%3.txt")
            .arg(QLatin1String(kind), QLatin1String(d.stamp))
            .arg(session);
    }

    // Presses Accept for `d` and lets the form run; `whileRunning` is asked on the way until
    // it answers true once. The run's outcome: its end message, or its error.
    QString aceptar(const RunDate& d, const std::function<bool()>& whileRunning = {}) {
        form->EdtFecProc->setText(QString::fromLatin1(d.date));
        display->boxes.clear();
        display->errors.clear();
        try {
            form->BitBtnAceptaClick();
        } catch (const Exception& e) {
            return MessageWithDetail(e); // as the host's error display shows it
        }
        bool done = !whileRunning;
        QDeadlineTimer deadline(std::chrono::minutes(3));
        while (form->Procesando() && !deadline.hasExpired()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents,
                                            10);
            if (!done)
                done = whileRunning();
        }
        return (display->boxes + display->errors + logLines()).join(QLatin1Char('\n'));
    }

    // A run that delivers the files of the same run on SQLite; the public folder is emptied
    // afterwards, so that what a later run leaves there is its own.
    void runDelivers(const RunDate& d) {
        SCOPED_TRACE(d.date);
        const QString outcome = aceptar(d);
        ASSERT_TRUE(outcome.contains(QLatin1String(kSuccess))) << outcome.toStdString() << "\n"
                                                               << logTails().toStdString();
        for (const char* kind : {"SAPCAB", "SAPDET"}) {
            const QByteArray file = ReadAll(publicFolder() + fileName(kind, d, gInSessionID));
            EXPECT_GT(file.size(), 100) << kind;
            EXPECT_TRUE(LinesWithoutTheirNumber(file) == onSqlite(d, kind)) << kind;
        }
        ++delivered;
        emptyPublicFolder();
    }

    // The end of every instance's log, to tell why a run failed.
    QString logTails() {
        QString tails;
        for (const auto& instance : instances)
            tails += instance->Address() + QStringLiteral(" ") + instance->State() +
                     QStringLiteral(":\n") +
                     QString::fromUtf8(ReadAll(instance->Log()).right(1500)) + QLatin1Char('\n');
        return tails;
    }

    void emptyPublicFolder() {
        QDir dir(publicFolder());
        for (const QString& name : dir.entryList(QDir::Files))
            dir.remove(name);
    }

    // Until every running instance says SERVING again, once each has had the time to look at
    // the database again (two checks).
    void waitServing() {
        QThread::msleep(1200);
        for (const auto& instance : instances) {
            if (!instance->Running())
                continue;
            EXPECT_EQ(server::test::WaitForHealth(instance->Address().toStdString(), 1,
                                                  std::chrono::seconds(20)),
                      1)
                << instance->Address().toStdString();
        }
    }

    // Milliseconds until the form's connection has a call answered (a clerk's next action),
    // -1 when none is within a minute.
    qint64 untilAnswered() {
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < 60000) {
            try {
                form->DCOMCnction.AppServer().Call(QStringLiteral("BuscarFechaServidor"));
                return clock.elapsed();
            } catch (const Exception&) {
                QThread::msleep(20);
            }
        }
        return -1;
    }

    // The instance whose scratch folder gained a file since `before`: the one generating.
    ServeInstance* generating(const std::vector<QStringList>& before) {
        for (size_t i = 0; i < instances.size(); ++i) {
            for (const QString& name : instances[i]->ScratchFiles()) {
                if (!before[i].contains(name))
                    return instances[i].get();
            }
        }
        return nullptr;
    }
    std::vector<QStringList> scratchNow() const {
        std::vector<QStringList> files;
        for (const auto& instance : instances)
            files.push_back(instance->ScratchFiles());
        return files;
    }

    QTemporaryDir folder;
    test::DemoDatabase sqlite;
    std::unique_ptr<test::NetNamespaces> ns;
    std::unique_ptr<server::test::PgReplicaPair> pair;
    QByteArray roots; ///< the instances' certificates, when they serve over TLS
    std::string uri;
    std::vector<std::unique_ptr<ServeInstance>> instances;
    QMap<QString, QStringList> reference;
    int delivered = 0; ///< the form's runs that delivered their files
};

TEST_F(SeveralServersTest, RunsRideThroughALostInstanceAFailoverAndARestart) {
    ASSERT_NO_FATAL_FAILURE(startSystem());
    // A generation on one instance, its files fetched through the two others.
    {
        auto writer = connectTo(*instances[0]);
        Variant entrada = VarArrayOf(
            {Variant::FromString(QStringLiteral("SELECT * FROM NM_SAPMC WHERE COD_EMPR = "
                                                ":P_COD_EMPR AND FEC_PROC = :P_FEC_PROC")),
             Variant::FromDate(45351), Variant::FromString(QStringLiteral("SAPNOMINA")),
             Variant::FromInt32(gInSessionID), Variant::FromUInt8(1)});
        Variant salida = VarArrayOf({});
        Variant mensaje = Variant::FromString(QString());
        ASSERT_EQ(writer->AppServer()
                      .Call(QStringLiteral("Procesar"), {&entrada, &salida, &mensaje})
                      .toInt(),
                  0)
            << mensaje.toString().toStdString();
        const char* const kinds[] = {"SAPCAB", "SAPDET"};
        for (int other : {1, 2}) {
            auto reader = connectTo(*instances[other]);
            for (int i = 0; i < 2; ++i) {
                SCOPED_TRACE(kinds[i]);
                Variant request =
                    VarArrayOf({Variant::FromString(QStringLiteral("GetFile")), salida.at(i + 1)});
                Variant reply;
                ASSERT_EQ(
                    reader->AppServer().Call(QStringLiteral("Generic"), {&request, &reply}).toInt(),
                    0)
                    << reply.at(0).toString().toStdString();
                EXPECT_TRUE(LinesWithoutTheirNumber(reply.at(1).bytes()) ==
                            onSqlite(kShort, kinds[i]));
            }
        }
    }
    runDelivers(kShort);

    // An instance killed while it generates: that run ends with its error, the next one runs
    // on another instance.
    {
        const auto before = scratchNow();
        ServeInstance* killed = nullptr;
        QElapsedTimer sinceKill;
        const QString outcome = aceptar(kLong, [&] {
            killed = generating(before);
            if (killed) {
                killed->Kill();
                sinceKill.start();
            }
            return killed != nullptr;
        });
        ASSERT_NE(killed, nullptr) << "no instance was seen generating";
        std::cout << "the run on the killed instance: " << outcome.toStdString() << std::endl;
        untilAnswered();
        std::cout << "the next call answered " << sinceKill.elapsed() << " ms after the kill"
                  << std::endl;
        EXPECT_FALSE(outcome.contains(QLatin1String(kSuccess))) << outcome.toStdString();
        EXPECT_TRUE(QDir(publicFolder()).entryList(QDir::Files).isEmpty());
        runDelivers(kLong);
    }

    // The primary stopped in the middle of a run and the standby promoted: the run ends with a
    // clear error and delivers nothing; once the instances reach the new primary, runs go on.
    {
        const auto before = scratchNow();
        bool failedOver = false;
        QElapsedTimer sincePromotion;
        const QString outcome = aceptar(kLong, [&] {
            if (!generating(before))
                return false;
            pair->Failover();
            sincePromotion.start();
            failedOver = true;
            return true;
        });
        ASSERT_TRUE(failedOver) << outcome.toStdString();
        std::cout << "the run cut by the fail-over: " << outcome.toStdString() << std::endl;
        EXPECT_FALSE(outcome.contains(QLatin1String(kSuccess))) << outcome.toStdString();
        EXPECT_TRUE(QDir(publicFolder()).entryList(QDir::Files).isEmpty());
        untilAnswered();
        std::cout << "the next call answered " << sincePromotion.elapsed()
                  << " ms after the promotion" << std::endl;
        waitServing();
        runDelivers(kShort);
    }

    // The database restarted: the next run is answered as if nothing happened.
    pair->RestartPrimary();
    std::cout << "the next call answered " << untilAnswered() << " ms after the database was back"
              << std::endl;
    waitServing();
    runDelivers(kShort);

    // Every delivered run is in the journal, as delivered.
    const auto row =
        server::QueryRow(*admin(),
                         "SELECT COUNT(*) FROM NM_SAPCR WHERE RMT_IPRO = ?1 AND TIP_CORR = 'G' AND "
                         "EST_ENTR = 'E'",
                         {server::SqlValue(int64_t{gInSessionID})});
    ASSERT_EQ(row.size(), 1u);
    EXPECT_EQ(server::IntegerOf(row[0]), delivered);
}

// The instances in network namespaces of their own, over TLS: one cut off from the database
// says NOT_SERVING within seconds, and the runs go to the others until it is back.
TEST_F(SeveralServersTest, AnInstanceCutOffFromTheDatabaseIsLeftAsideUntilItIsBack) {
    QString whyNot;
    ns = std::make_unique<test::NetNamespaces>(3, &whyNot);
    if (!ns->Made())
        GTEST_SKIP() << "no network namespaces on this machine: " << whyNot.toStdString();
    ASSERT_NO_FATAL_FAILURE(startSystem(ns.get()));
    runDelivers(kShort);

    ServeInstance& cut = *instances[1];
    const std::string address = cut.Address().toStdString();
    ASSERT_EQ(server::test::HealthOf(address, roots.toStdString()), 1);
    if (!ns->CutOff(1, {pair->PrimaryPort(), pair->StandbyPort()}, &whyNot))
        GTEST_SKIP() << "nftables cannot cut a namespace off here: " << whyNot.toStdString();
    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(
        server::test::WaitForHealth(address, 2, std::chrono::seconds(15), roots.toStdString()), 2);
    std::cout << "NOT_SERVING " << clock.elapsed() << " ms after the cut" << std::endl;
    const QStringList before = cut.ScratchFiles();
    for (int i = 0; i < 3; ++i)
        runDelivers(kShort);
    EXPECT_EQ(cut.ScratchFiles(), before) << "a run went to the instance that was cut off";

    ASSERT_TRUE(ns->Restore(1));
    clock.restart();
    EXPECT_EQ(
        server::test::WaitForHealth(address, 1, std::chrono::seconds(15), roots.toStdString()), 1);
    std::cout << "SERVING " << clock.elapsed() << " ms after the link is back" << std::endl;
    runDelivers(kShort);
}

} // namespace
