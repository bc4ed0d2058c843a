// The host's window around the plug-in it loads, as pelmar-host shows them.
#include "hostapp/hostwindow.h"
#include "support/demodatabase.h"

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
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

} // namespace
