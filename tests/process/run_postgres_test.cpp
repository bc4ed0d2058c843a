// The process form over TCP against a server on PostgreSQL (a database of the tests' shared
// cluster, made by init-demo): the clerk's list, the run and the delivery behave as on SQLite.
// The files are byte for byte those of generate on the same database, and hold the documents
// and lines of the same run on the SQLite demo. PostgreSQL keeps rows where they fit, not in
// the order they were written, so a document's lines may come in another order there: the
// order the clerk's list shows them in on each database.

#include "framework/messagedisplay.h"
#include "framework/sessionglobals.h"
#include "generation/sap_generator.h"
#include "monitor/estproc.h"
#include "platform/formatsettings.h"
#include "plugin/pluginsession.h"
#include "process/dtmvorpane.h"
#include "process/frmvorpane.h"
#include "process/modules.h"
#include "rpc/app_server.h"
#include "support/demodatabase.h"
#include "support/demoload.h"
#include "support/formrunfixture.h"
#include "support/pg_test_cluster.h"
#include "support/recordingdisplay.h"
#include "support/runwait.h"
#include "support/serverprogram.h"

#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace qv;

namespace {

using test::RecordingDisplay;

using test::InitDemo;
using test::LinesWithoutTheirNumber;
using test::ReadAll;
using test::RunServerProgram;

// Runs the form over TCP against a server whose database is PostgreSQL, then repeats each run with
// the command-line generator on both databases and compares the files. SetUp creates and fills the
// database, start() brings up the server and loads the form against it, and the test compares by
// file name, which carries the session number of each run.
class RunPostgresTest : public test::FormRunFixture {
  protected:
    void SetUp() override {
        SetFormatSettings(TFormatSettings::Neutral());
        prepare(folder.path(), folder.path());
        uri = server::test::PgTestCluster::CreateDatabase();
        ASSERT_TRUE(QDir().mkpath(publicFolder()));
        QString printed;
        ASSERT_EQ(InitDemo(QString::fromStdString(uri), publicFolder(), &printed), 0)
            << printed.toStdString();
    }
    // Runs even when an assertion in SetUp failed, so host may still be null and uri empty. The
    // server stops before the drop because PostgreSQL refuses to drop a database that still has
    // connections.
    void TearDown() override {
        FormRunFixture::TearDown();
        if (host)
            host->shutdown();
        if (!uri.empty())
            server::test::PgTestCluster::DropDatabase(uri);
    }

    QString publicFolder() const { return folder.filePath(QStringLiteral("publico")); }

    // Needs the database made in SetUp, and must come before any use of form.
    void start() {
        server::ServerOptions options;
        // Takes the connection URI here, where the SQLite tests pass a file path.
        options.databasePath = uri;
        options.outputFolder = folder.filePath(QStringLiteral("salida")).toStdString();
        options.generator = server::MakeSapGenerator();
        // Port 0 lets the system pick a free port, so the form must be given host->address(), not
        // this literal.
        host = server::AppServerHost::StartTcp(std::move(options), "127.0.0.1:0");
        load(test::DemoLoad(QString::fromStdString(host->address())));
        form->EdtUsuario->setText(QStringLiteral("SAPNOMINA"));
    }

    // Members are destroyed in reverse order, so the host goes before the folder that holds its
    // output.
    QTemporaryDir folder;
    std::string uri;
    std::unique_ptr<server::AppServerHost> host;
};

TEST_F(RunPostgresTest, TheFormsRunDeliversTheFilesOfTheSameRunOnSqlite) {
    start();
    test::DemoDatabase sqlite;
    // Separate folders keep the deliveries apart: the two databases number their sessions
    // independently, so file names could coincide.
    const QString onSqlite = folder.filePath(QStringLiteral("sqlite"));
    const QString onPostgres = folder.filePath(QStringLiteral("postgres"));
    ASSERT_TRUE(QDir().mkpath(onSqlite) && QDir().mkpath(onPostgres));
    // The first date ends with errors and exit code 1 yet still delivers both files, so the
    // comparisons below apply to it too.
    const struct {
        const char* date;
        const char* stamp;
        int records;
        const char* outcome;
        int exitCode;
    } dates[] = {{"31/01/2024", "20240131", 1266, "Proceso Terminado con Errores. Ver Detalle.", 1},
                 {"29/02/2024", "20240229", 2400, "Proceso Terminado Exitosamente.", 0}};
    for (const auto& d : dates) {
        SCOPED_TRACE(d.date);
        form->EdtFecProc->setText(QString::fromLatin1(d.date));
        // Boxes accumulate between passes; without this the second date would find two.
        display->boxes.clear();
        test::Aceptar(*form);
        ASSERT_EQ(display->boxes.size(), 1)
            << display->errors.join(QLatin1Char('\n')).toStdString();
        EXPECT_TRUE(display->boxes.first().contains(QLatin1String(d.outcome)))
            << display->boxes.first().toStdString();
        EXPECT_EQ(DtmVorpane->QryNmSapMc.RecordCount(), d.records);
        const int32_t formSession = gInSessionID;

        // Returns the session number printed by the command. It uses EXPECT because the ASSERT
        // macros return void and cannot be used in a lambda that returns a value.
        const auto generateOn = [&](const QString& database, const QString& into) {
            QString printed;
            EXPECT_EQ(RunServerProgram({QStringLiteral("generate"), QStringLiteral("--db"),
                                        database, QStringLiteral("--company"), QStringLiteral("1"),
                                        QStringLiteral("--date"), QString::fromLatin1(d.date),
                                        QStringLiteral("--sap-user"), QStringLiteral("SAPNOMINA"),
                                        QStringLiteral("--user"), QStringLiteral("ANA"),
                                        QStringLiteral("--replace"), QStringLiteral("--deliver-to"),
                                        into},
                                       &printed),
                      d.exitCode)
                << printed.toStdString();
            const qsizetype at = printed.indexOf(QStringLiteral("(sesión "));
            EXPECT_GE(at, 0) << printed.toStdString();
            // The searched text is 8 characters long, so "(sesión 42)" leaves "42)", and the part
            // before the parenthesis gives 42.
            return printed.mid(at + 8).section(QLatin1Char(')'), 0, 0).toInt();
        };
        const int pgSession = generateOn(QString::fromStdString(uri), onPostgres);
        const int sqliteSession = generateOn(sqlite.DatabaseFile(), onSqlite);
        for (const char* kind : {"SAPCAB", "SAPDET"}) {
            SCOPED_TRACE(kind);
            // For SAPCAB, 31/01/2024 and session 42 this gives "/SAPCAB_1_20240131_42.txt"; the
            // fixed 1 is the company.
            const auto name = [&](int session) {
                return QStringLiteral("/%1_1_%2_%3.txt")
                    .arg(QLatin1String(kind), QLatin1String(d.stamp))
                    .arg(session);
            };
            const QByteArray delivered = ReadAll(publicFolder() + name(formSession));
            // Without a minimum size, two empty results would compare as equal.
            EXPECT_GT(delivered.size(), 100);
            EXPECT_TRUE(delivered == ReadAll(onPostgres + name(pgSession)));
            EXPECT_EQ(LinesWithoutTheirNumber(delivered),
                      LinesWithoutTheirNumber(ReadAll(onSqlite + name(sqliteSession))));
        }
    }
}

} // namespace
