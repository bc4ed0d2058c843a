#pragma once

#include "framework/messagedisplay.h"
#include "gnlibre/dtmgnlibre.h"
#include "monitor/estproc.h"
#include "platform/formatsettings.h"
#include "plugin/pluginsession.h"
#include "process/frmvorpane.h"
#include "process/modules.h"
#include "support/recordingdisplay.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <gtest/gtest.h>
#include <memory>

namespace qv::test {

// Neutral formats with day-first dates, as the clerks type them.
inline TFormatSettings DayFirst() {
    TFormatSettings fs = TFormatSettings::Neutral();
    fs.ShortDatePattern = QStringLiteral("dd/mm/yyyy");
    fs.DateSeparator = QLatin1Char('/');
    return fs;
}

// What the tests of the form's runs share: the messages recorded instead of shown, the
// monitor's pauses skipped (they stay as they are in production; tests need not wait them
// out), the installation root and TEMP in folders of the test's own; at the end the plug-in
// unloaded and the display and hooks put back (a test's own server stops after that).
class FormRunFixture : public testing::Test {
  protected:
    // The installation root under `folder`, TEMP at `tempFolder`.
    void prepare(const QString& folder, const QString& tempFolder) {
        qputenv("PELMAR_ROOT", folder.toUtf8() + "/root");
        qputenv("TEMP", tempFolder.toUtf8());
        previous = SetMessageDisplay(display);
        previousHooks = SetMonitorHooks({[](int) {}, {}});
    }

    void TearDown() override {
        PluginSession::Unload();
        SetMessageDisplay(previous);
        SetMonitorHooks(previousHooks);
        qunsetenv("TEMP");
    }

    // The plug-in loaded with `arguments`, its form at hand.
    void load(const LoadArguments& arguments) {
        PluginSession::Load(arguments);
        form = FrmVorpane;
    }

    // The lines of the run's error log, as the report lists them.
    static QStringList logLines() {
        QStringList lines;
        TClientDataSet& list = DtmGnLibre->CdsRptErrores;
        for (list.First(); !list.Eof(); list.Next())
            lines << list.FieldByName(QStringLiteral("TXT_ERRO")).AsString();
        return lines;
    }

    std::shared_ptr<RecordingDisplay> display = std::make_shared<RecordingDisplay>();
    std::shared_ptr<IMessageDisplay> previous;
    MonitorHooks previousHooks;
    TFrmVorpane* form = nullptr;
};

} // namespace qv::test
