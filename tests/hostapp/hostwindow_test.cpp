// The host's window around the plug-in it loads, as pelmar-host shows them.
#include "demodatabase.h"
#include "hostwindow.h"

#include <QApplication>
#include <QComboBox>
#include <QSettings>
#include <QStatusBar>
#include <gtest/gtest.h>

namespace {

TEST(HostWindowTest, TheStatusBarFollowsTheFormsCompanyAndTheKeyboardStartsOnTheDate) {
    qv::test::DemoDatabase demo;
    qputenv("PELMAR_ROOT", demo.Folder().toUtf8() + "/root");
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, demo.Folder());
    HostSession session;
    session.server = demo.EmbeddedEndpoint();
    session.user = QStringLiteral("ANA");
    session.password = qv::test::DemoDatabase::Password();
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

} // namespace
