/*
 * Shows a prepared report in Qt's print preview dialog and adds an action that saves it as PDF.
 * The dialog asks for its pages through a signal, which is answered by rendering the report on the
 * printer it passes. Report, printer and dialog must all stay alive until the modal run ends,
 * because the connected handlers hold references.
 */
#include "errorreportpreview.h"

#include "platform/error.h"

#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QPrintPreviewDialog>
#include <QPrintPreviewWidget>
#include <QPrinter>
#include <QStandardPaths>
#include <QToolBar>
#include <exception>

namespace qv {
namespace {

const QString kExportCaption = QStringLiteral("Exportar a PDF");

// The user's documents folder, or the home folder of a user who has none.
QString documentsFolder() {
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    return !documents.isEmpty() && QDir(documents).exists() ? documents : QDir::homePath();
}

// Qt's own dialog rather than the desktop's, which would speak the desktop's language.
void exportFromPreview(QWidget& dialog, const ErrorReportLayout& report) {
    QString path = QFileDialog::getSaveFileName(
        &dialog, kExportCaption, QDir(documentsFolder()).filePath(report.pdfFileName()),
        QStringLiteral("Documentos PDF (*.pdf)"), nullptr, QFileDialog::DontUseNativeDialog);
    // An empty path means that the user cancelled.
    if (path.isEmpty())
        return;
    // "informe" becomes "informe.pdf", while a name that already has a suffix is kept.
    if (QFileInfo(path).suffix().isEmpty())
        path += QStringLiteral(".pdf");
    // This runs inside a signal handler, and Qt does not support exceptions passing through its
    // event loop, so a failure is shown as a message and the preview stays open.
    try {
        report.exportPdf(path);
    } catch (const std::exception& e) {
        QMessageBox::warning(&dialog, kExportCaption, MessageOf(e));
        return;
    }
    QMessageBox::information(
        &dialog, kExportCaption,
        QStringLiteral("Se guardó el reporte en %1")
            .arg(QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath())));
}

void addExportAction(QPrintPreviewDialog& dialog, const ErrorReportLayout& report) {
    auto* toolbar = dialog.findChild<QToolBar*>();
    // Without a toolbar the preview still works, just without the export action.
    if (!toolbar)
        return;
    toolbar->addSeparator();
    QAction* action =
        toolbar->addAction(QIcon::fromTheme(QStringLiteral("document-save-as")), kExportCaption);
    action->setObjectName(QStringLiteral("exportPdfAction"));
    QObject::connect(action, &QAction::triggered, &dialog,
                     [&dialog, &report] { exportFromPreview(dialog, report); });
}

// The dialog opens fitting the page to the window; its zoom box is the one control that
// switches to a fixed zoom and keeps the fit buttons in step.
void zoomToActualSize(QPrintPreviewDialog& dialog) {
    if (auto* preview = dialog.findChild<QPrintPreviewWidget*>()) {
        preview->setZoomMode(QPrintPreviewWidget::CustomZoom);
        preview->setZoomFactor(1.0);
    }
    auto* zoom = dialog.findChild<QComboBox*>();
    if (!zoom)
        return;
    const int actualSize = zoom->findText(QStringLiteral("100%"));
    // findText() gives -1 when the box has no such entry; the zoom set on the widget above then
    // stands alone.
    if (actualSize >= 0)
        zoom->setCurrentIndex(actualSize);
}

} // namespace

void runErrorReportPreview(const ErrorReportLayout& report, const QString& title, QWidget* parent,
                           const ErrorReportLayout::PreviewRunner& runner) {
    // Created before the dialog, which keeps a pointer to it, and therefore destroyed after it.
    QPrinter printer(QPrinter::HighResolution);
    printer.setDocName(title);
    QPrintPreviewDialog dialog(&printer, parent);
    std::exception_ptr failure;
    QObject::connect(&dialog, &QPrintPreviewDialog::paintRequested, &dialog,
                     [&report, &failure](QPrinter* target) {
                         // The signal can come several times while the dialog is open. An
                         // exception is kept here instead of crossing Qt's code, and is thrown
                         // again once the dialog has closed.
                         try {
                             report.render(*target);
                         } catch (...) {
                             failure = std::current_exception();
                         }
                     });
    addExportAction(dialog, report);
    zoomToActualSize(dialog);
    dialog.setWindowState(dialog.windowState() | Qt::WindowMaximized);
    if (runner)
        runner(dialog);
    else
        dialog.exec();
    if (failure)
        std::rethrow_exception(failure);
}

} // namespace qv
