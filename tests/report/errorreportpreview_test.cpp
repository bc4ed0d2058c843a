/*
 * Checks the print preview without opening a window. A runner passed to setPreviewRunner takes the
 * place of showing the dialog, and it copies what the dialog holds into a record that the test
 * reads once showPreview has returned.
 */
#include "errorreport_testsupport.h"
#include "platform/error.h"
#include "platform/formatsettings.h"
#include "report/errorreportlayout.h"

#include <QAction>
#include <QPrintPreviewDialog>
#include <QPrintPreviewWidget>
#include <QPrinter>
#include <QPrinterInfo>
#include <gtest/gtest.h>

namespace qv {
namespace {

using test::numberedLines;
using test::sampleReport;

// What the preview looked like when it would have been shown.
struct RecordedPreview {
    // The starting values differ from those a good preview gives, so a runner that was not called
    // or stopped early cannot pass by accident.
    int runs = 0;
    int pageCount = 0;
    double zoomFactor = 0;
    QPrintPreviewWidget::ZoomMode zoomMode = QPrintPreviewWidget::FitInView;
    QPageSize::PageSizeId pageSize = QPageSize::Custom;
    QString printerName;
    bool hasExportAction = false;
};

ErrorReportLayout::PreviewRunner recordInto(RecordedPreview& recorded) {
    // Holds a reference, so the record must outlive the layout's use of the runner. The ASSERT
    // inside ends only this lambda, leaving the defaults in place for the test to trip over.
    return [&recorded](QPrintPreviewDialog& dialog) {
        ++recorded.runs;
        auto* preview = dialog.findChild<QPrintPreviewWidget*>();
        ASSERT_NE(preview, nullptr);
        // The dialog is not shown, so the pages must be generated explicitly before they are
        // counted.
        preview->updatePreview();
        recorded.pageCount = preview->pageCount();
        recorded.zoomFactor = preview->zoomFactor();
        recorded.zoomMode = preview->zoomMode();
        recorded.pageSize = dialog.printer()->pageLayout().pageSize().id();
        recorded.printerName = dialog.printer()->printerName();
        recorded.hasExportAction =
            dialog.findChild<QAction*>(QStringLiteral("exportPdfAction")) != nullptr;
    };
}

TEST(ErrorReportPreview, ShowsThePreparedPagesAtActualSizeOnTheDefaultPrinter) {
    ScopedFormatSettings formats(TFormatSettings::Neutral());
    auto data = sampleReport();
    data.inMemoryLines = numberedLines(QStringLiteral("Memoria"), 50);
    ErrorReportLayout layout;
    layout.prepare(data);
    RecordedPreview recorded;
    layout.setPreviewRunner(recordInto(recorded));

    layout.showPreview(nullptr);

    EXPECT_EQ(recorded.runs, 1);
    EXPECT_EQ(recorded.pageCount, layout.pages().size());
    EXPECT_DOUBLE_EQ(recorded.zoomFactor, 1.0);
    EXPECT_EQ(recorded.zoomMode, QPrintPreviewWidget::CustomZoom);
    EXPECT_EQ(recorded.pageSize, QPageSize::Letter);
    // Both sides ask the system, so the test does not need a certain printer to be installed.
    EXPECT_EQ(recorded.printerName, QPrinterInfo::defaultPrinterName());
    EXPECT_TRUE(recorded.hasExportAction);
}

TEST(ErrorReportPreview, UnpreparedReportIsNotShown) {
    ErrorReportLayout layout;
    RecordedPreview recorded;
    layout.setPreviewRunner(recordInto(recorded));
    EXPECT_THROW(layout.showPreview(nullptr), Exception);
    // The exception must come before the runner is reached.
    EXPECT_EQ(recorded.runs, 0);
}

} // namespace
} // namespace qv
