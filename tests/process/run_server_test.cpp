// Runs against a server of the test's own over TCP loopback, whose generation can be made to
// misbehave: a generated file that disappears before it is fetched, a server that stops in
// the middle of a run.

#include "context/server_context.h"
#include "demodatabase.h"
#include "framework/messagedisplay.h"
#include "framework/sessionglobals.h"
#include "generation/sap_generator.h"
#include "gnlibre/dtmgnlibre.h"
#include "monitor/estproc.h"
#include "platform/error.h"
#include "platform/formatsettings.h"
#include "plugin/pluginsession.h"
#include "process/frmvorpane.h"
#include "process/modules.h"
#include "rpc/app_server.h"

#include <QApplication>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <gtest/gtest.h>
#include <thread>

using namespace qv;

namespace {

class RecordingDisplay final : public IMessageDisplay {
  public:
    void ShowError(const QString& message, QWidget*) override { errors << message; }
    void MessageBox(const QString& text, const QString&, MessageIcon, QWidget*) override {
        boxes << text;
    }
    QStringList errors, boxes;
};

class RunServerTest : public testing::Test {
  protected:
    void SetUp() override {
        TFormatSettings fs = TFormatSettings::Neutral();
        SetFormatSettings(fs);
        qputenv("PELMAR_ROOT", demo.Folder().toUtf8() + "/root");
        qputenv("TEMP", temp.path().toUtf8());
        previous = SetMessageDisplay(display);
        previousHooks = SetMonitorHooks({[](int) {}, {}});
    }
    void TearDown() override {
        PluginSession::Unload();
        SetMessageDisplay(previous);
        SetMonitorHooks(previousHooks);
        if (host)
            host->shutdown();
        qunsetenv("TEMP");
    }

    void start(server::Generator generator) {
        server::ServerOptions options;
        options.databasePath = demo.DatabaseFile().toStdString();
        options.outputFolder = (demo.Folder() + QStringLiteral("/salida-tcp")).toStdString();
        options.generator = std::move(generator);
        host = server::AppServerHost::StartTcp(std::move(options), "127.0.0.1:0");
        PluginSession::Load({1,
                             QStringLiteral("DCOM"),
                             QStringLiteral("PELMAR"),
                             QString::fromStdString(host->address()),
                             QStringLiteral("ANA"),
                             test::DemoDatabase::Password(),
                             QStringLiteral("1"),
                             {},
                             QStringLiteral("1.0;hoy")});
        form = FrmVorpane;
        form->EdtFecProc->setText(QStringLiteral("29/02/2024"));
        form->EdtUsuario->setText(QStringLiteral("SAPNOMINA"));
    }

    QStringList logLines() {
        QStringList lines;
        TClientDataSet& list = DtmGnLibre->CdsRptErrores;
        for (list.First(); !list.Eof(); list.Next())
            lines << list.FieldByName(QStringLiteral("TXT_ERRO")).AsString();
        return lines;
    }

    test::DemoDatabase demo;
    QTemporaryDir temp;
    std::shared_ptr<RecordingDisplay> display = std::make_shared<RecordingDisplay>();
    std::shared_ptr<IMessageDisplay> previous;
    MonitorHooks previousHooks;
    std::unique_ptr<server::AppServerHost> host;
    TFrmVorpane* form = nullptr;
};

TEST_F(RunServerTest, CleanRunOverTcpDeliversBothFiles) {
    start(server::MakeSapGenerator());
    form->BitBtnAceptaClick();
    ASSERT_EQ(display->boxes.size(), 1) << display->errors.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(
        display->boxes.first().endsWith(QStringLiteral("\rProceso Terminado Exitosamente.")));
    for (const char* kind : {"SAPCAB", "SAPDET"})
        EXPECT_TRUE(QFileInfo::exists(
            demo.PublicFolder() +
            QStringLiteral("/%1_1_20240229_%2.txt").arg(QLatin1String(kind)).arg(gInSessionID)));
    EXPECT_FALSE(form->btnErrores->isEnabled());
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
    form->BitBtnAceptaClick();
    ASSERT_EQ(display->boxes.size(), 1) << display->errors.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(display->boxes.first().endsWith(
        QStringLiteral("Proceso Terminado con Errores. Ver Detalle.")));
    const QStringList lines = logLines();
    ASSERT_EQ(lines.size(), 2) << lines.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(lines[0].startsWith(
        QStringLiteral("Error al descargar el archivo desde el Servidor. ")))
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
        form->BitBtnAceptaClick();
    } catch (const Exception& e) {
        EXPECT_EQ(e.kind(), ErrorKind::Transport); // the registry clean-up found no server
    }
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(15)) << "no hang";
    ASSERT_EQ(display->boxes.size(), 1);
    EXPECT_TRUE(display->boxes.first().endsWith(
        QStringLiteral("Proceso Terminado con Errores. Ver Detalle.")));
    ASSERT_FALSE(logLines().isEmpty());
    EXPECT_TRUE(logLines().first().startsWith(
        QStringLiteral("Error en la ejecución del hilo de Liquidación: ")));
    EXPECT_FALSE(form->Procesando());
    EXPECT_TRUE(form->BitBtnAcepta->isEnabled());
    EXPECT_TRUE(form->btnErrores->isEnabled());
}

} // namespace
