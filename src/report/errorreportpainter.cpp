/*
 * Draws finished pages on a paged device and, for PDF files, sets up the writer and reports file
 * errors. The device's page layout is set before painting begins, and on each page the painter is
 * scaled so that the layout's millimetres can be used unchanged.
 */
#include "errorreportpainter.h"

#include "errorreporttext.h"
#include "platform/error.h"

#include <QFile>
#include <QPageLayout>
#include <QPagedPaintDevice>
#include <QPainter>
#include <QPdfWriter>

namespace qv {
namespace {

using Layout = ErrorReportLayout;

const QColor kShade(233, 233, 233);

QPageLayout letterPortrait() {
    const qreal m = Layout::kMargin;
    return QPageLayout(QPageSize(QPageSize::Letter), QPageLayout::Portrait, QMarginsF(m, m, m, m),
                       QPageLayout::Millimeter);
}

// Where the printable area starts, in millimetres from the painter's origin: a device may
// keep wider margins than asked for, or paint the full page.
QPointF printableOrigin(const QPagedPaintDevice& device) {
    const QPageLayout layout = device.pageLayout();
    // In full page mode the origin is the paper's corner, so the whole 10 mm margin is added.
    // Otherwise only the difference counts: a device that insists on 12 mm gives 10 - 12 = -2,
    // which keeps the text at the same place on the paper.
    if (layout.mode() == QPageLayout::FullPageMode)
        return {Layout::kMargin, Layout::kMargin};
    const QMarginsF margins = layout.margins(QPageLayout::Millimeter);
    return {Layout::kMargin - margins.left(), Layout::kMargin - margins.top()};
}

// From here on the painter's coordinates are millimetres from the printable area's corner.
void useMillimetres(QPainter& painter, const QPagedPaintDevice& device) {
    // Starts from the identity, as scaling would otherwise accumulate from page to page. The
    // translation follows the scaling so that its values are read as millimetres; at 1200 dpi one
    // millimetre is about 47.2 units.
    painter.resetTransform();
    painter.scale(device.logicalDpiX() / 25.4, device.logicalDpiY() / 25.4);
    painter.translate(printableOrigin(device));
}

QRectF centredFit(const QSizeF& image, const QRectF& box) {
    // A square logo in the 40 x 25 box becomes 25 x 25 and starts 7.5 mm from the left.
    const QSizeF size = image.scaled(box.size(), Qt::KeepAspectRatio);
    return QRectF(box.center() - QPointF(size.width() / 2, size.height() / 2), size);
}

void paintLogo(QPainter& painter, const QRectF& box, const QImage& logo) {
    if (logo.isNull())
        return;
    // Gives transparent parts of the logo a white ground.
    painter.fillRect(box, Qt::white);
    painter.drawImage(centredFit(logo.size(), box), logo);
}

void paintPage(QPainter& painter, const ErrorReportPage& page, const QImage& logo) {
    for (const auto& band : page.bands) {
        if (band.shaded)
            painter.fillRect(band.rect, kShade);
    }
    paintLogo(painter, page.logoRect, logo);
    painter.setPen(Qt::black);
    for (const auto& line : page.lines)
        drawTextLine(painter, line);
}

} // namespace

void paintErrorReport(const QList<ErrorReportPage>& pages, const QImage& logo,
                      QPagedPaintDevice& device) {
    device.setPageLayout(letterPortrait());
    QPainter painter;
    if (!painter.begin(&device))
        throw Exception(QStringLiteral("No se pudo dibujar el reporte de errores"));
    painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing |
                           QPainter::SmoothPixmapTransform);
    for (qsizetype i = 0; i < pages.size(); ++i) {
        // Beginning to paint already provides the first page, so a new one is needed only from the
        // second on.
        if (i > 0)
            device.newPage();
        useMillimetres(painter, device);
        paintPage(painter, pages[i], logo);
    }
    painter.end();
}

void writeErrorReportPdf(const QList<ErrorReportPage>& pages, const QImage& logo,
                         const QString& title, const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw Exception(
            QStringLiteral("No se pudo crear el archivo PDF %1: %2").arg(path, file.errorString()),
            ErrorKind::InOut);
    // Declared after the file so that it is destroyed first, while its device still exists.
    QPdfWriter writer(&file);
    writer.setResolution(Layout::kPdfResolution);
    writer.setTitle(title);
    writer.setCreator(QStringLiteral("QVorpane"));
    paintErrorReport(pages, logo, writer);
    // Checked after painting has ended, when the writer has produced the document; flushing brings
    // out write errors that buffering held back, such as a full disk.
    if (!file.flush() || file.error() != QFileDevice::NoError)
        throw Exception(QStringLiteral("No se pudo escribir el archivo PDF %1: %2")
                            .arg(path, file.errorString()),
                        ErrorKind::InOut);
}

} // namespace qv
