// A whole generation run of 100,000 interface records through the process form, on the
// embedded server: its wall time, the CPU time the user-interface thread spent during the
// run (the wait for the worker sleeps until an event arrives), and the process's peak memory.
// Prints figures; the monitor keeps its production interval and pauses.

#include "demodatabase.h"
#include "framework/messagedisplay.h"
#include "framework/qsdbqbe.h"
#include "platform/formatsettings.h"
#include "plugin/pluginsession.h"
#include "process/dtmvorpane.h"
#include "process/frmvorpane.h"
#include "process/modules.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QTemporaryDir>
#include <cstdio>
#include <sys/resource.h>

using namespace qv;

namespace {

class SilentDisplay final : public IMessageDisplay {
  public:
    void ShowError(const QString& message, QWidget*) override { last = message; }
    void MessageBox(const QString& text, const QString&, MessageIcon, QWidget*) override {
        last = text;
    }
    QString last;
};

double threadCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    SetFormatSettings(TFormatSettings::Neutral());
    const int rows = argc > 1 ? std::atoi(argv[1]) : 100000;

    test::DemoDatabase demo;
    QTemporaryDir temp;
    qputenv("PELMAR_ROOT", demo.Folder().toUtf8() + "/root");
    qputenv("TEMP", temp.path().toUtf8());
    demo.AddRecords(rows);
    auto display = std::make_shared<SilentDisplay>();
    SetMessageDisplay(display);

    PluginSession::Load({1,
                         QStringLiteral("DCOM"),
                         QStringLiteral("PELMAR"),
                         demo.EmbeddedEndpoint(),
                         QStringLiteral("ANA"),
                         test::DemoDatabase::Password(),
                         QStringLiteral("1"),
                         {},
                         QStringLiteral("1.0;hoy")});
    TFrmVorpane& form = *FrmVorpane;
    form.EdtFecProc->setText(QStringLiteral("31/01/2030"));
    form.EdtUsuario->setText(QStringLiteral("SAPNOMINA"));

    QElapsedTimer listing;
    listing.start();
    form.QSDBQbe1->Click();
    const qint64 listMs = listing.elapsed();

    const double cpuBefore = threadCpuSeconds();
    QElapsedTimer run;
    run.start();
    form.BitBtnAceptaClick();
    const double wall = run.elapsed() / 1000.0;
    const double cpu = threadCpuSeconds() - cpuBefore;

    rusage self{};
    getrusage(RUSAGE_SELF, &self);
    std::printf("records listed:                 %d in %lld ms\n",
                DtmVorpane->QryNmSapMc.RecordCount(), static_cast<long long>(listMs));
    std::printf("run (Accept to end of run):     %.2f s\n", wall);
    std::printf("user-interface thread CPU:      %.3f s (%.3f s per second of run)\n", cpu,
                cpu / wall);
    std::printf("peak resident memory (process): %.1f MB\n", self.ru_maxrss / 1024.0);
    std::printf("outcome: %s\n",
                display->last.replace(QLatin1Char('\r'), QLatin1Char(' ')).toUtf8().constData());
    PluginSession::Unload();
    return 0;
}
