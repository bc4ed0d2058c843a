// The host's window around the plug-in it loads, as pelmar-host shows them.
#include "hostapp/errordisplay.h"
#include "hostapp/hoststart.h"
#include "hostapp/hostwindow.h"
#include "support/demodatabase.h"
#include "support/serverprocess.h"

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QStatusBar>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

// ANA's session on the embedded demo database, the host's settings and root in its folder.
HostSession DemoSession(const qv::test::DemoDatabase& demo) {
    qputenv("PELMAR_ROOT", demo.Folder().toUtf8() + "/root");
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, demo.Folder());
    HostSession session;
    session.server = demo.EmbeddedEndpoint();
    session.user = QStringLiteral("ANA");
    session.password = qv::test::DemoDatabase::Password();
    return session;
}

TEST(HostWindowTest, TheStatusBarFollowsTheFormsCompanyAndTheKeyboardStartsOnTheDate) {
    qv::test::DemoDatabase demo;
    HostSession session = DemoSession(demo);
    session.date = QStringLiteral("31/01/2024");
    HostWindow window(std::make_unique<PluginLibrary>(QStringLiteral(QV_PLUGIN_FILE)), session);
    window.resize(700, 600);
    window.show();
    ASSERT_TRUE(window.loadPlugin());
    QApplication::setActiveWindow(&window);
    QApplication::processEvents();

    const auto status = [&window] { return window.statusBar()->currentMessage().toStdString(); };
    const std::string server = demo.EmbeddedEndpoint().toStdString();
    EXPECT_EQ(status(), "Usuario ANA - Empresa 1 - " + server);
    QWidget* focus = QApplication::focusWidget();
    EXPECT_EQ(focus ? focus->objectName().toStdString() : std::string(), "EdtFecProc");

    auto* companies = window.findChild<QComboBox*>(QStringLiteral("cmbEmpresa"));
    ASSERT_NE(companies, nullptr);
    companies->setCurrentIndex(companies->findData(2));
    EXPECT_EQ(status(), "Usuario ANA - Empresa 2 - " + server);
    companies->setCurrentIndex(companies->findData(1));
    EXPECT_EQ(status(), "Usuario ANA - Empresa 1 - " + server);
    window.unloadPlugin();
}

// Closing the window while a run waits for its worker: the host says that it waits, the run's
// worker finishes, and the plug-in unloads without touching a form that is gone (a use after
// free under the sanitizer build, a crash in the default one, before).
TEST(HostWindowTest, ClosingDuringARunWaitsForItAndSaysSo) {
    qv::test::DemoDatabase demo;
    const HostSession session = DemoSession(demo);
    auto window = std::make_unique<HostWindow>(
        std::make_unique<PluginLibrary>(QStringLiteral(QV_PLUGIN_FILE)), session);
    window->show();
    ASSERT_TRUE(window->loadPlugin());
    QPointer<QWidget> form = window->findChild<QWidget*>(QStringLiteral("FrmVorpane"));
    ASSERT_TRUE(form);
    form->findChild<QLineEdit*>(QStringLiteral("EdtFecProc"))
        ->setText(QStringLiteral("29/02/2024"));
    form->findChild<QLineEdit*>(QStringLiteral("EdtUsuario"))->setText(QStringLiteral("SAPNOMINA"));

    QString said;
    bool closedDuringTheRun = false;
    QTimer closer;
    closer.setInterval(5);
    QObject::connect(&closer, &QTimer::timeout, [&] {
        if (!form || !form->property("procesando").toBool())
            return;
        closer.stop();
        closedDuringTheRun = true;
        window->close();
        said = window->statusBar()->currentMessage();
    });
    closer.start();
    // Should the run end before the close, its outcome box must not wait for a person.
    QTimer boxes;
    boxes.setInterval(200);
    QObject::connect(&boxes, &QTimer::timeout, [] {
        if (QWidget* modal = QApplication::activeModalWidget())
            modal->close();
    });
    boxes.start();
    form->findChild<QPushButton*>(QStringLiteral("BitBtnAcepta"))->click();
    closer.stop();
    boxes.stop();

    ASSERT_TRUE(closedDuringTheRun);
    EXPECT_EQ(said, QStringLiteral("Esperando que termine la generación en curso para cerrar..."));
    EXPECT_FALSE(form);
    EXPECT_EQ(window->findChild<QWidget*>(QStringLiteral("FrmVorpane")), nullptr);
    window.reset(); // a second unload does nothing
}

// A wrong password asks again with the reason, the user code kept; three refusals end.
TEST(HostStartTest, AWrongPasswordAsksAgainThreeTriesInAll) {
    qv::test::DemoDatabase demo;
    SetErrorsOnConsole(true); // the last refusal is printed, not a box waiting for a person
    // The server slows a third try that comes at once: the right password comes second.
    for (const int rightOnTry : {2, 0}) {
        HostSession session = DemoSession(demo);
        session.password = QStringLiteral("mala");
        HostWindow window(std::make_unique<PluginLibrary>(QStringLiteral(QV_PLUGIN_FILE)), session);
        QStringList reasons;
        StartPrompts prompts;
        prompts.password = [&](HostSession& s, const QString& reason) {
            reasons << reason;
            EXPECT_EQ(s.user, QStringLiteral("ANA"));
            s.password = reasons.size() + 1 == rightOnTry ? qv::test::DemoDatabase::Password()
                                                          : QStringLiteral("otra-mala");
            return true;
        };
        prompts.retry = [](const QString&) { return false; };
        EXPECT_EQ(StartHost(window, session, prompts), rightOnTry != 0) << rightOnTry;
        EXPECT_EQ(reasons, QStringList(rightOnTry != 0 ? 1 : kLoginTries - 1,
                                       QStringLiteral("Usuario o contraseña incorrectos")));
        EXPECT_EQ(window.findChild<QWidget*>(QStringLiteral("FrmVorpane")) != nullptr,
                  rightOnTry != 0);
        window.unloadPlugin();
    }
    SetErrorsOnConsole(false);
}

// A server not in service at the start: the host asks whether to try again, and once the
// clerk started it, the next try reaches it.
TEST(HostStartTest, AServerNotInServiceAsksToRetry) {
    qv::test::DemoDatabase demo;
    qv::test::ServerProcess server(demo);
    ASSERT_TRUE(server.Start());
    server.Stop();
    HostSession session = DemoSession(demo);
    session.server = server.Endpoint();
    HostWindow window(std::make_unique<PluginLibrary>(QStringLiteral(QV_PLUGIN_FILE)), session);
    QStringList asked;
    StartPrompts prompts;
    prompts.password = [](HostSession&, const QString&) { return false; };
    prompts.retry = [&](const QString& message) {
        asked << message;
        return asked.size() == 1 && server.Start();
    };
    ASSERT_TRUE(StartHost(window, session, prompts));
    EXPECT_EQ(asked, QStringList(QStringLiteral("No se puede conectar con el servidor de "
                                                "aplicaciones %1. Verifique que esté en servicio "
                                                "e intente de nuevo.")
                                     .arg(server.Endpoint())));
    EXPECT_NE(window.findChild<QWidget*>(QStringLiteral("FrmVorpane")), nullptr);
    window.unloadPlugin();
}

// The host's own password dialog after a refusal, for the developers' notes: only with
// QV_SCREENSHOT_DIR set, under a display server.
TEST(HostStartTest, ScreenshotOfTheLogInAskingAgain) {
    const QString dir = qEnvironmentVariable("QV_SCREENSHOT_DIR");
    if (dir.isEmpty())
        GTEST_SKIP() << "QV_SCREENSHOT_DIR not set";
    qv::test::DemoDatabase demo;
    HostSession session = DemoSession(demo);
    session.password = QStringLiteral("mala");
    HostWindow window(std::make_unique<PluginLibrary>(QStringLiteral(QV_PLUGIN_FILE)), session);
    window.resize(700, 600);
    window.show();
    QTimer answer;
    answer.setInterval(300);
    QObject::connect(&answer, &QTimer::timeout, [&answer, &dir] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        answer.stop();
        QGuiApplication::primaryScreen()->grabWindow(0).save(
            dir + QStringLiteral("/02-contrasena-de-nuevo.png"));
        dialog->findChild<QLineEdit*>()->setText(qv::test::DemoDatabase::Password());
        dialog->accept();
    });
    answer.start();
    EXPECT_TRUE(StartHost(window, session, HostPrompts()));
    window.unloadPlugin();
}

} // namespace
