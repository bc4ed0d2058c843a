// The process form's grid over a long list: lists the records (1,000,000 unless told) of a
// demo database, shows the form, then scrolls the grid from the first record to the last in
// steps, painting each step as a drag of the scroll bar would, and prints the time of the
// whole scroll and of its slowest step. Saves an image of the form at the end of the list.
//
//   bench_grid_scroll [records] [image.png]
//
// Under a display server (xvfb-run) it paints through it; without one, off screen.
#include "framework/dbgrid.h"
#include "framework/messagedisplay.h"
#include "framework/qsdbqbe.h"
#include "platform/formatsettings.h"
#include "plugin/pluginsession.h"
#include "process/dtmvorpane.h"
#include "process/frmvorpane.h"
#include "process/modules.h"
#include "support/demodatabase.h"
#include "support/demoload.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QScrollBar>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <cstdlib>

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

// Moves the scroll bar and paints the grid at once, as the user's drag does.
double stepTo(TDBGrid& grid, int value) {
    QElapsedTimer step;
    step.start();
    grid.verticalScrollBar()->setValue(value);
    grid.viewport()->repaint();
    QApplication::processEvents();
    return static_cast<double>(step.nsecsElapsed()) / 1e6;
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    SetFormatSettings(TFormatSettings::Neutral());
    const int rows = argc > 1 ? std::atoi(argv[1]) : 1000000;
    const QString image = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QString();

    test::DemoDatabase demo;
    QTemporaryDir temp;
    qputenv("PELMAR_ROOT", demo.Folder().toUtf8() + "/root");
    qputenv("TEMP", temp.path().toUtf8());
    demo.AddRecords(rows);
    SetMessageDisplay(std::make_shared<SilentDisplay>());
    PluginSession::Load(test::DemoLoad(demo.EmbeddedEndpoint()));
    TFrmVorpane& form = *FrmVorpane;
    form.resize(1000, 700);
    form.show();
    form.EdtFecProc->setText(QStringLiteral("31/01/2030"));
    form.EdtUsuario->setText(QStringLiteral("SAPNOMINA"));

    QElapsedTimer listing;
    listing.start();
    form.QSDBQbe1->Click();
    QApplication::processEvents();
    const qint64 listMs = listing.elapsed();
    TDBGrid& grid = *form.DBGrid1;
    grid.setFocus();
    QApplication::processEvents();

    const int steps = 500;
    const int maximum = grid.verticalScrollBar()->maximum();
    stepTo(grid, 0);
    QElapsedTimer scroll;
    scroll.start();
    double slowest = 0;
    for (int i = 1; i <= steps; ++i)
        slowest = std::max(slowest, stepTo(grid, static_cast<int>(int64_t{maximum} * i / steps)));
    const double scrollMs = static_cast<double>(scroll.nsecsElapsed()) / 1e6;
    const double jumpToTop = stepTo(grid, 0);
    const double jumpToEnd = stepTo(grid, maximum);

    std::printf("platform: %s\n", QApplication::platformName().toUtf8().constData());
    std::printf("records listed: %d in %lld ms\n", DtmVorpane->QryNmSapMc.RecordCount(),
                static_cast<long long>(listMs));
    std::printf("scroll from the first record to the last in %d painted steps: %.1f ms "
                "(%.2f ms per step, slowest %.2f ms)\n",
                steps, scrollMs, scrollMs / steps, slowest);
    std::printf("one jump to the first record: %.2f ms; to the last: %.2f ms\n", jumpToTop,
                jumpToEnd);
    if (!image.isEmpty()) {
        const bool saved = form.window()->grab().save(image);
        std::printf("image of the form at the end of the list: %s%s\n", image.toUtf8().constData(),
                    saved ? "" : " (not saved)");
    }
    std::fflush(stdout);
    PluginSession::Unload();
    return 0;
}
