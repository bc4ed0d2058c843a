// Runs against a server of the test's own over TCP loopback, whose generation can be made to
// misbehave: a generated file that disappears before it is fetched, a server that stops in
// the middle of a run.

#include "context/server_context.h"
#include "framework/gauge.h"
#include "framework/messagedisplay.h"
#include "framework/qsdbqbe.h"
#include "framework/sessionglobals.h"
#include "generation/sap_generator.h"
#include "gnlibre/dtmgnlibre.h"
#include "monitor/estproc.h"
#include "platform/error.h"
#include "platform/formatsettings.h"
#include "plugin/pluginsession.h"
#include "process/dtmvorpane.h"
#include "process/frmvorpane.h"
#include "process/modules.h"
#include "rpc/app_server.h"
#include "support/demodatabase.h"
#include "support/demoload.h"
#include "support/formrunfixture.h"
#include "support/recordingdisplay.h"
#include "support/runwait.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace qv;

namespace {

using test::RecordingDisplay;

// A generation that holds the run until `release` is set (or 20 s pass), then does the real
// work; `entered` tells that the run is under way on the server.
struct HeldGeneration {
    std::shared_ptr<std::atomic<bool>> entered = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<std::atomic<bool>> release = std::make_shared<std::atomic<bool>>(false);

    server::Generator generator() const {
        const server::Generator real = server::MakeSapGenerator();
        return [real, entered = entered, release = release](server::CallContext& call,
                                                            const server::GenerationRequest& r) {
            entered->store(true);
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (!release->load() && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            return real(call, r);
        };
    }
};

// Runs `action` on the user-interface thread once the held generation is under way.
void whenUnderWay(QObject* context, const HeldGeneration& held, std::function<void()> action) {
    auto* poll = new QTimer(context);
    poll->setInterval(10);
    QObject::connect(poll, &QTimer::timeout, context, [poll, entered = held.entered, action] {
        if (!entered->load())
            return;
        poll->stop();
        poll->deleteLater();
        action();
    });
    poll->start();
}

class RunServerTest : public test::FormRunFixture {
  protected:
    void SetUp() override {
        SetFormatSettings(TFormatSettings::Neutral());
        prepare(demo.Folder(), temp.path());
    }
    void TearDown() override {
        FormRunFixture::TearDown();
        if (host)
            host->shutdown();
        qunsetenv("QVORPANE_SERVER");
    }

    void start(server::Generator generator, const QString& protocol = QStringLiteral("DCOM")) {
        server::ServerOptions options;
        options.databasePath = demo.DatabaseFile().toStdString();
        options.outputFolder = (demo.Folder() + QStringLiteral("/salida-tcp")).toStdString();
        options.generator = std::move(generator);
        host = server::AppServerHost::StartTcp(std::move(options), "127.0.0.1:0");
        load(
            test::DemoLoad(QString::fromStdString(host->address()), QStringLiteral("1"), protocol));
        form->EdtFecProc->setText(QStringLiteral("29/02/2024"));
        form->EdtUsuario->setText(QStringLiteral("SAPNOMINA"));
    }

    test::DemoDatabase demo;
    QTemporaryDir temp;
    std::unique_ptr<server::AppServerHost> host;
};

TEST_F(RunServerTest, CleanRunOverTcpDeliversBothFiles) {
    start(server::MakeSapGenerator());
    test::Aceptar(*form);
    ASSERT_EQ(display->boxes.size(), 1) << display->errors.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(display->boxes.first().contains(
        QStringLiteral("\rProceso Terminado Exitosamente.\rSe entregaron ")));
    for (const char* kind : {"SAPCAB", "SAPDET"})
        EXPECT_TRUE(QFileInfo::exists(
            demo.PublicFolder() +
            QStringLiteral("/%1_1_20240229_%2.txt").arg(QLatin1String(kind)).arg(gInSessionID)));
    EXPECT_FALSE(form->btnErrores->isEnabled());
}

// Another protocol runs on the form's own server too: the default endpoint leads nowhere
// here, so a worker that went there would end the run with errors.
TEST_F(RunServerTest, AnotherProtocolRunsOnTheFormsServer) {
    qputenv("QVORPANE_SERVER", "127.0.0.1:1");
    start(server::MakeSapGenerator(), QStringLiteral("NET"));
    test::Aceptar(*form);
    ASSERT_EQ(display->boxes.size(), 1) << display->errors.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(display->boxes.first().contains(
        QStringLiteral("\rProceso Terminado Exitosamente.\rSe entregaron ")))
        << logLines().join(QLatin1Char('\n')).toStdString();
    const QString total = QString::number(DtmVorpane->QryNmSapMc.RecordCount());
    EXPECT_EQ(form->LblItemActual->text(), total + QStringLiteral(" de ") + total);
    EXPECT_EQ(QDir(demo.PublicFolder()).entryList(QDir::Files).size(), 2);
    EXPECT_TRUE(
        QDir(demo.Folder() + QStringLiteral("/salida-tcp")).entryList(QDir::Files).isEmpty());
}

// qvorpane-server generate, the run without a desktop, gives the very bytes the form delivers,
// for both demo dates (one with rejected documents, one clean), and exits with the result.
TEST_F(RunServerTest, GenerateFromTheCommandLineDeliversTheFormsFilesByteForByte) {
    start(server::MakeSapGenerator());
    const QString elsewhere = temp.path() + QStringLiteral("/cli");
    ASSERT_TRUE(QDir().mkpath(elsewhere));
    const struct {
        const char* date;
        const char* stamp;
        int result;
    } dates[] = {{"31/01/2024", "20240131", 1}, {"29/02/2024", "20240229", 0}};
    for (const auto& d : dates) {
        SCOPED_TRACE(d.date);
        form->EdtFecProc->setText(QString::fromLatin1(d.date));
        display->boxes.clear();
        test::Aceptar(*form);
        ASSERT_EQ(display->boxes.size(), 1)
            << display->errors.join(QLatin1Char('\n')).toStdString();
        const int32_t formSession = gInSessionID;

        const QString out = temp.path() + QStringLiteral("/generate.out");
        const std::string command =
            std::string("'" QV_SERVER_EXECUTABLE "' generate --db '") +
            demo.DatabaseFile().toStdString() + "' --company 1 --date " + d.date +
            " --sap-user SAPNOMINA --user ANA --replace --deliver-to '" + elsewhere.toStdString() +
            "' > '" + out.toStdString() + "' 2>&1 < /dev/null";
        const int status = std::system(command.c_str());
        QFile printed(out);
        ASSERT_TRUE(printed.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(printed.readAll());
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), d.result) << text.toStdString();
        const qsizetype at = text.indexOf(QStringLiteral("(sesión "));
        ASSERT_GE(at, 0) << text.toStdString();
        const int cliSession = text.mid(at + 8).section(QLatin1Char(')'), 0, 0).toInt();
        ASSERT_NE(cliSession, formSession);
        for (const char* kind : {"SAPCAB", "SAPDET"}) {
            const auto name = [&](int session) {
                return QStringLiteral("/%1_1_%2_%3.txt")
                    .arg(QLatin1String(kind), QLatin1String(d.stamp))
                    .arg(session);
            };
            QFile ofForm(demo.PublicFolder() + name(formSession));
            QFile ofCli(elsewhere + name(cliSession));
            ASSERT_TRUE(ofForm.open(QIODevice::ReadOnly)) << ofForm.fileName().toStdString();
            ASSERT_TRUE(ofCli.open(QIODevice::ReadOnly)) << ofCli.fileName().toStdString();
            const QByteArray bytes = ofForm.readAll();
            EXPECT_GT(bytes.size(), 100);
            EXPECT_TRUE(bytes == ofCli.readAll()) << kind;
        }
    }
}

// The second file is still fetched, but the public folder never receives half a pair.
TEST_F(RunServerTest, FirstFetchFailingStillFetchesTheSecondAndDeliversNoHalfPair) {
    const server::Generator real = server::MakeSapGenerator();
    start([real](server::CallContext& call, const server::GenerationRequest& request) {
        server::GenerationResult result = real(call, request);
        if (result.output.size() > 1)
            std::filesystem::remove(result.output[1]); // the header file is gone before the fetch
        return result;
    });
    test::Aceptar(*form);
    ASSERT_EQ(display->boxes.size(), 1) << display->errors.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(display->boxes.first().contains(
        QStringLiteral("\rProceso Terminado con Errores. Ver Detalle.\r")));
    const QStringList lines = logLines();
    ASSERT_EQ(lines.size(), 2) << lines.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(
        lines[0].startsWith(QStringLiteral("Error al descargar el archivo desde el Servidor. ")))
        << lines[0].toStdString();
    const QString detail = QStringLiteral("SAPDET_1_20240229_%1.txt").arg(gInSessionID);
    const QString header = QStringLiteral("SAPCAB_1_20240229_%1.txt").arg(gInSessionID);
    EXPECT_EQ(lines[1], QStringLiteral("No se entregó el archivo '") + detail +
                            QStringLiteral("' a la carpeta pública: falta el otro archivo de la "
                                           "interfaz."));
    EXPECT_TRUE(QFileInfo::exists(TFrmVorpane::CarpetaTrabajo() + detail));
    EXPECT_FALSE(QFileInfo::exists(demo.PublicFolder() + QLatin1Char('/') + detail));
    EXPECT_FALSE(QFileInfo::exists(demo.PublicFolder() + QLatin1Char('/') + header));
    EXPECT_TRUE(form->btnErrores->isEnabled());
    // The server removed its copy of the file that did arrive.
    EXPECT_TRUE(
        QDir(demo.Folder() + QStringLiteral("/salida-tcp")).entryList(QDir::Files).isEmpty());
    // The journal says it was not delivered and why; so the next Accept asks nothing.
    {
        QSqlDatabase db =
            QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("entrega"));
        db.setDatabaseName(demo.DatabaseFile());
        ASSERT_TRUE(db.open());
        QSqlQuery q(db);
        ASSERT_TRUE(q.exec(QStringLiteral("SELECT EST_ENTR, MOT_ENTR FROM NM_SAPCR")) && q.next());
        EXPECT_EQ(q.value(0).toString(), QStringLiteral("N"));
        EXPECT_EQ(q.value(1).toString(), lines[0]);
    }
    QSqlDatabase::removeDatabase(QStringLiteral("entrega"));
    display->boxes.clear();
    test::Aceptar(*form);
    EXPECT_TRUE(display->questions.isEmpty()) << "an undelivered run neither asks nor blocks";
}

TEST_F(RunServerTest, ServerStoppingMidRunEndsWithErrorsAndLeavesTheFormUsable) {
    auto entered = std::make_shared<std::atomic<bool>>(false);
    start([entered](server::CallContext& call, const server::GenerationRequest&) {
        entered->store(true);
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!call.cancelled() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return server::GenerationResult{2, {"cancelada"}, {}};
    });
    // Stop the server once the generation is really under way.
    QTimer stopper;
    stopper.setInterval(20);
    QObject::connect(&stopper, &QTimer::timeout, [&] {
        if (entered->load()) {
            stopper.stop();
            host->shutdown();
        }
    });
    stopper.start();
    const auto begin = std::chrono::steady_clock::now();
    try {
        test::Aceptar(*form);
    } catch (const Exception& e) {
        EXPECT_EQ(e.kind(), ErrorKind::Transport); // the registry clean-up found no server
    }
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(15)) << "no hang";
    ASSERT_EQ(display->boxes.size(), 1);
    EXPECT_TRUE(display->boxes.first().contains(
        QStringLiteral("\rProceso Terminado con Errores. Ver Detalle.\r")));
    // The worker's failure is there, after the first refresh's when that one failed too.
    const QStringList lines = logLines();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const QString& line) {
        return line.startsWith(QStringLiteral("Error en la ejecución del hilo de Liquidación: "));
    })) << lines.join(QLatin1Char('\n')).toStdString();
    EXPECT_FALSE(form->Procesando());
    EXPECT_TRUE(form->BitBtnAcepta->isEnabled());
    EXPECT_TRUE(form->btnErrores->isEnabled());
    // A scripted host asks for the report's lines through Qt's meta-calls, which no exception
    // may cross: with the server gone it gets the reason as text.
    QString text;
    ASSERT_TRUE(QMetaObject::invokeMethod(form, "TextoErrores", Qt::DirectConnection,
                                          Q_RETURN_ARG(QString, text)));
    EXPECT_TRUE(text.startsWith(QStringLiteral("No se pudieron leer los errores de la corrida: ")))
        << text.toStdString();
}

// The host closing while the run waits: the worker finishes, the form goes, the run's frame
// returns without touching it (a use after free under the sanitizer build otherwise).
TEST_F(RunServerTest, UnloadingWhileTheRunWaitsEndsTheRunCleanly) {
    HeldGeneration held;
    start(held.generator());
    QObject guard;
    whenUnderWay(&guard, held, [release = held.release] {
        release->store(true);
        PluginSession::Unload();
    });
    test::Aceptar(*form);
    EXPECT_EQ(FrmVorpane, nullptr);
    EXPECT_EQ(EstTimer(), nullptr);
    EXPECT_TRUE(display->boxes.isEmpty()); // nobody is left to read an outcome
}

// The host closing while the clerk reads the question of a date delivered before: the
// answer finds the form gone and nothing more is generated or delivered.
TEST_F(RunServerTest, UnloadingWhileTheRerunQuestionIsOpenGeneratesNothing) {
    start(server::MakeSapGenerator());
    test::Aceptar(*form);
    ASSERT_EQ(display->boxes.size(), 1) << display->errors.join(QLatin1Char('\n')).toStdString();
    const QStringList delivered = QDir(demo.PublicFolder()).entryList(QDir::Files);
    ASSERT_EQ(delivered.size(), 2);
    display->answer = true;
    display->whileAsked = [] { PluginSession::Unload(); };
    display->boxes.clear();
    test::Aceptar(*form);
    EXPECT_EQ(display->questions.size(), 1);
    EXPECT_EQ(FrmVorpane, nullptr);
    EXPECT_TRUE(display->boxes.isEmpty());
    EXPECT_EQ(QDir(demo.PublicFolder()).entryList(QDir::Files), delivered);
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("j"));
    db.setDatabaseName(demo.DatabaseFile());
    ASSERT_TRUE(db.open());
    QSqlQuery q(db);
    ASSERT_TRUE(q.exec(QStringLiteral("SELECT COUNT(*) FROM NM_SAPCR")) && q.next());
    EXPECT_EQ(q.value(0).toInt(), 1);
    q = QSqlQuery();
    db = QSqlDatabase();
    QSqlDatabase::removeDatabase(QStringLiteral("j"));
}

// The run shows this run only: the report button is off while it goes on, and its end
// leaves the display at the real count with the timer stopped.
TEST_F(RunServerTest, ARunStartsWithTheReportOffAndEndsTheStatusDisplay) {
    HeldGeneration held;
    start(held.generator());
    form->btnErrores->setEnabled(true); // as a run with errors before this one left it
    bool offDuringTheRun = false;
    QObject guard;
    whenUnderWay(&guard, held, [&, release = held.release] {
        offDuringTheRun = !form->btnErrores->isEnabled() && !form->EdtFecProc->isEnabled();
        release->store(true);
    });
    test::Aceptar(*form);
    EXPECT_TRUE(offDuringTheRun);
    ASSERT_EQ(display->boxes.size(), 1) << display->errors.join(QLatin1Char('\n')).toStdString();
    ASSERT_NE(EstTimer(), nullptr);
    EXPECT_FALSE(EstTimer()->Timer()->isActive());
    const QString total = QString::number(form->GgePorProc->MaxValue());
    EXPECT_EQ(form->LblItemActual->text(), total + QStringLiteral(" de ") + total);
    EXPECT_TRUE(form->EdtFecProc->isEnabled());
}

// The unload ends the form's session on the server; a server gone away does not keep the
// plug-in from unloading (its session then ends with the idle timeout).
TEST_F(RunServerTest, UnloadEndsTheFormsSessionAndAServerGoneDoesNotStopIt) {
    for (const bool serverGone : {false, true}) {
        SCOPED_TRACE(serverGone);
        start(server::MakeSapGenerator());
        const int32_t session = gInSessionID;
        if (serverGone)
            host->shutdown();
        PluginSession::Unload();
        EXPECT_EQ(FrmVorpane, nullptr);
        EXPECT_EQ(DtmVorpane, nullptr);
        EXPECT_EQ(DtmGnLibre, nullptr);
        int live = -1;
        {
            QSqlDatabase db =
                QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("s"));
            db.setDatabaseName(demo.DatabaseFile());
            ASSERT_TRUE(db.open());
            QSqlQuery q(db);
            ASSERT_TRUE(q.exec(QStringLiteral("SELECT COUNT(*) FROM GN_SESIO WHERE RMT_SESI = %1 "
                                              "AND FEC_VENC > datetime('now')")
                                   .arg(session)));
            ASSERT_TRUE(q.next());
            live = q.value(0).toInt();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("s"));
        EXPECT_EQ(live, serverGone ? 1 : 0);
    }
}

// What the run generates is what is listed: another date or company closes the list, and a
// list narrowed by criteria is generated only after the clerk said so.
TEST_F(RunServerTest, TheRunGeneratesWhatTheClerkSees) {
    std::vector<double> generatedDates;
    const server::Generator real = server::MakeSapGenerator();
    start([&generatedDates, real](server::CallContext& call, const server::GenerationRequest& r) {
        generatedDates.push_back(r.processDate);
        return real(call, r);
    });
    form->EdtFecProc->setText(QStringLiteral("31/01/2024"));
    form->QSDBQbe1->Click();
    ASSERT_TRUE(DtmVorpane->QryNmSapMc.Active());
    form->EdtFecProc->setText(QStringLiteral("29/02/2024"));
    EXPECT_FALSE(DtmVorpane->QryNmSapMc.Active());
    EXPECT_EQ(form->lblQBEGrid->text(), QStringLiteral("Nro. Registros: 0"));
    test::Aceptar(*form); // lists 29/02 again, then runs it
    ASSERT_EQ(generatedDates.size(), 1u);
    EXPECT_EQ(generatedDates[0], 45351); // 29/02/2024
    const int listed = DtmVorpane->QryNmSapMc.RecordCount();
    EXPECT_EQ(form->GgePorProc->MaxValue(), listed);

    form->cmbEmpresa->setCurrentIndex(form->cmbEmpresa->findData(2));
    EXPECT_FALSE(DtmVorpane->QryNmSapMc.Active());

    form->cmbEmpresa->setCurrentIndex(form->cmbEmpresa->findData(1));
    form->QSDBQbe1->SetCriterio(QStringLiteral("NAT_TRAN"), QStringLiteral("D"));
    form->QSDBQbe1->Click();
    EXPECT_TRUE(form->lblFiltro->isVisibleTo(form));
    EXPECT_EQ(form->lblFiltro->text(), QStringLiteral("Filtro activo: Naturaleza D"));
    const int filtered = DtmVorpane->QryNmSapMc.RecordCount();
    ASSERT_GT(filtered, 0);
    ASSERT_LT(filtered, listed);
    display->boxes.clear();
    test::Aceptar(*form); // answered No
    ASSERT_EQ(display->questions.size(), 1);
    EXPECT_EQ(display->questions[0],
              QStringLiteral("Se generará la interfaz con %1 de %2 registros de 29/02/2024 (filtro "
                             "activo). ¿Desea continuar?")
                  .arg(filtered)
                  .arg(listed));
    EXPECT_EQ(generatedDates.size(), 1u);
    EXPECT_TRUE(display->boxes.isEmpty());
    display->answer = true;
    test::Aceptar(*form);
    EXPECT_EQ(generatedDates.size(), 2u);
    // An amount typed as the grid shows it; "Quitar filtro" lists the whole date again.
    form->QSDBQbe1->SetCriterio(QStringLiteral("VAL_TRAN"), QStringLiteral(">1,000.00"));
    form->QSDBQbe1->Click();
    EXPECT_EQ(form->lblFiltro->text(),
              QStringLiteral("Filtro activo: Valor >1,000.00; Naturaleza D"));
    form->QSDBQbe1->findChild<QPushButton*>(QStringLiteral("btnQuitarFiltro"))->click();
    EXPECT_FALSE(form->lblFiltro->isVisibleTo(form));
    EXPECT_EQ(DtmVorpane->QryNmSapMc.RecordCount(), listed);
}

// Nothing generated (result 2): nothing to fetch and nothing said beyond the server's lines.
TEST_F(RunServerTest, ARunThatGeneratedNothingDeliversNothing) {
    start([](server::CallContext&, const server::GenerationRequest&) {
        return server::GenerationResult{
            2, {"Ningún documento pasó las validaciones: 3 rechazados."}, {}};
    });
    test::Aceptar(*form);
    ASSERT_EQ(display->boxes.size(), 1);
    EXPECT_TRUE(display->boxes.first().contains(
        QStringLiteral("\rProceso Terminado con Errores. Ver Detalle.\r")));
    // No stored line says why (this server stores none): the reason goes into the own log.
    EXPECT_EQ(logLines(),
              QStringList{QStringLiteral("Ningún documento pasó las validaciones: 3 rechazados.")});
    EXPECT_TRUE(QDir(demo.PublicFolder()).entryList(QDir::Files).isEmpty());
}

// The delivery row is read for every run, and the server's copies are removed by the server.
TEST_F(RunServerTest, EveryRunReadsTheDeliveryRowAndTheServerKeepsNoCopies) {
    start(server::MakeSapGenerator());
    test::Aceptar(*form);
    ASSERT_EQ(display->boxes.size(), 1);
    EXPECT_TRUE(
        QDir(demo.Folder() + QStringLiteral("/salida-tcp")).entryList(QDir::Files).isEmpty());

    const QString moved = demo.Folder() + QStringLiteral("/otra-carpeta");
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("p"));
        db.setDatabaseName(demo.DatabaseFile());
        ASSERT_TRUE(db.open());
        QSqlQuery q(db);
        ASSERT_TRUE(q.exec(QStringLiteral("UPDATE GN_PAKAC SET ARC_PHAT = '%1'").arg(moved)));
    }
    QSqlDatabase::removeDatabase(QStringLiteral("p"));
    try {
        test::Aceptar(*form);
        FAIL() << "the old folder was checked";
    } catch (const Exception& e) {
        EXPECT_EQ(e.message(), QStringLiteral("No existe la Carpeta Pública parametrizada '") +
                                   moved + QStringLiteral("'."));
    }
}

// A working folder that cannot be made: each file is logged, both are tried, errors shown.
TEST_F(RunServerTest, AWorkingFolderThatCannotBeWrittenEndsWithErrors) {
    start(server::MakeSapGenerator());
    const QString notAFolder = temp.path() + QStringLiteral("/archivo");
    QFile(notAFolder).open(QIODevice::WriteOnly);
    qputenv("TEMP", notAFolder.toUtf8());
    test::Aceptar(*form);
    ASSERT_EQ(display->boxes.size(), 1) << display->errors.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(display->boxes.first().contains(
        QStringLiteral("\rProceso Terminado con Errores. Ver Detalle.\r")));
    const QStringList lines = logLines();
    ASSERT_EQ(lines.size(), 2) << lines.join(QLatin1Char('\n')).toStdString();
    for (int i = 0; i < 2; ++i) {
        const char* kind = i == 0 ? "SAPCAB" : "SAPDET";
        EXPECT_TRUE(lines[i].startsWith(
            QStringLiteral("Error al recuperar el archivo '%1_1_20240229_%2.txt': no se puede "
                           "crear la carpeta de trabajo ")
                .arg(QLatin1String(kind))
                .arg(gInSessionID)))
            << lines[i].toStdString();
    }
    EXPECT_TRUE(form->btnErrores->isEnabled());
    // As after any other delivery failure, the server's copies do not stay behind.
    EXPECT_TRUE(
        QDir(demo.Folder() + QStringLiteral("/salida-tcp")).entryList(QDir::Files).isEmpty());
}

// A file about to be replaced is kept: the pair delivered first goes into Reemplazados/ with
// its modification time in its name, the new pair takes the names.
TEST_F(RunServerTest, ASecondDeliveryKeepsTheFirstPairAside) {
    start(server::MakeSapGenerator());
    test::Aceptar(*form);
    display->answer = true; // "¿Desea generarla de nuevo?"
    test::Aceptar(*form);
    ASSERT_EQ(display->questions.size(), 1);
    ASSERT_EQ(display->boxes.size(), 2) << display->errors.join(QLatin1Char('\n')).toStdString();
    const QStringList kept =
        QDir(demo.PublicFolder() + QStringLiteral("/Reemplazados")).entryList(QDir::Files);
    ASSERT_EQ(kept.size(), 2) << kept.join(QLatin1Char(' ')).toStdString();
    for (const QString& name : kept)
        EXPECT_TRUE(name.contains(QStringLiteral("_20240229_%1_").arg(gInSessionID)))
            << name.toStdString();
    EXPECT_EQ(QDir(demo.PublicFolder()).entryList(QDir::Files).size(), 2);
}

// A small folder of its own that fills up: a tmpfs when the tests run as root.
class SmallFolder {
  public:
    SmallFolder(const QString& path, const char* size) : m_path(path) {
        QDir().mkpath(path);
        const std::string command = "mount -t tmpfs -o size=" + std::string(size) + " tmpfs '" +
                                    path.toStdString() + "' 2>/dev/null";
        m_mounted = ::geteuid() == 0 && std::system(command.c_str()) == 0;
    }
    ~SmallFolder() {
        if (m_mounted)
            std::system(("umount '" + m_path.toStdString() + "'").c_str());
    }
    bool mounted() const { return m_mounted; }

  private:
    QString m_path;
    bool m_mounted = false;
};

// Full folders on both sides: the server writes no file under a final name and leaves no
// temporary one; the public folder receives a whole pair or nothing.
TEST_F(RunServerTest, FullFoldersLeaveNoHalfFiles) {
    SmallFolder output(demo.Folder() + QStringLiteral("/salida-tcp"), "16k");
    if (!output.mounted())
        GTEST_SKIP() << "needs root to mount a small tmpfs";
    start(server::MakeSapGenerator());
    test::Aceptar(*form);
    ASSERT_EQ(display->boxes.size(), 1) << display->errors.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(display->boxes.first().contains(
        QStringLiteral("\rProceso Terminado con Errores. Ver Detalle.\r")));
    EXPECT_TRUE(QDir(demo.Folder() + QStringLiteral("/salida-tcp"))
                    .entryList(QDir::Files | QDir::Hidden)
                    .isEmpty());
    EXPECT_TRUE(QDir(demo.PublicFolder()).entryList(QDir::Files | QDir::Hidden).isEmpty());
}

TEST_F(RunServerTest, AFullPublicFolderReceivesNothingOfTheRun) {
    SmallFolder publicFolder(demo.PublicFolder(), "64k"); // the header fits, the items do not
    if (!publicFolder.mounted())
        GTEST_SKIP() << "needs root to mount a small tmpfs";
    start(server::MakeSapGenerator());
    test::Aceptar(*form);
    ASSERT_EQ(display->boxes.size(), 1) << display->errors.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(display->boxes.first().contains(
        QStringLiteral("\rProceso Terminado con Errores. Ver Detalle.\r")));
    EXPECT_TRUE(QDir(demo.PublicFolder()).entryList(QDir::Files | QDir::Hidden).isEmpty());
    bool said = false;
    for (const QString& line : logLines())
        said = said || line.startsWith(QStringLiteral("Error al subir el archivo a '"));
    EXPECT_TRUE(said) << logLines().join(QLatin1Char('\n')).toStdString();
}

} // namespace
