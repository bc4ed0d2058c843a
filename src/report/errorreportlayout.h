#pragma once

#include "errorreportdata.h"
#include "errorreportmarkup.h"

#include <QDate>
#include <QImage>
#include <QList>
#include <QRectF>
#include <QString>
#include <QStringList>
#include <functional>

class QPagedPaintDevice;
class QPrintPreviewDialog;
class QWidget;

namespace qv {

/// @brief The name the PDF export suggests, like the run's SAP files:
/// "Errores_<company>_<yyyymmdd>_<session>.pdf".
QString ErrorReportPdfFileName(int company, const QDate& processDate, int session);

/// @brief The three sizes of the report's font: 10, 8 and 6 points.
enum class ErrorReportFontSize { Large, Normal, Small };

/// @brief One printed line of a text item, placed on its page.
struct ErrorReportTextLine {
    QRectF rect; ///< millimetres from the printable area's top left; x and width are the item's
    QList<ErrorReportRun> runs;
    ErrorReportFontSize size = ErrorReportFontSize::Large;
    bool italic = false;
    Qt::Alignment alignment = Qt::AlignLeft; ///< horizontal alignment inside `rect`

    /// @brief The line's text without markup.
    QString plainText() const { return plainTextOf(runs); }
};

/// @brief Which list an error band prints.
enum class ErrorReportBandKind { InMemory, Stored };

/// @brief The part of an error band that lies on one page; a band split across pages has a
/// piece on each of them.
struct ErrorReportBandPiece {
    ErrorReportBandKind kind = ErrorReportBandKind::InMemory;
    int lineNumber = 0; ///< position of the band's line in its list, from 1
    QRectF rect;        ///< millimetres from the printable area's top left
    bool shaded = false;
    bool continued = false; ///< the rest of a band that began on an earlier page
};

/// @brief One laid-out page.
struct ErrorReportPage {
    int number = 0; ///< from 1
    QRectF logoRect;
    qreal headerHeight = 0; ///< where the bands of the page start
    QList<ErrorReportBandPiece> bands;
    QList<ErrorReportTextLine> lines; ///< reading order: header, bands, footer
};

/// @brief The error report: lays an ErrorReportData out on Letter pages and prints, exports
/// or previews them.
///
/// Portrait Letter with 10 mm margins. Every page carries the header (logo, company name,
/// "NIT: ", title, definition, "Página: ", "Fecha: ", "Hora: ") and the footer ("PelmaR: ",
/// "Usuario: " and two captions). Between them come one band per in-memory line, then one
/// per stored line; bands grow with their text, split across pages between printed lines,
/// and the odd lines of each list are shaded. Layout is measured in millimetres with the
/// font at fixed point sizes, so every device gets the same pages. "Arial" is asked for; on
/// Linux fontconfig gives the metric-compatible Liberation Sans.
///
/// Needs a QGuiApplication (QApplication for the preview). Not thread-safe; use it from the
/// GUI thread.
class ErrorReportLayout {
  public:
    static constexpr qreal kPageWidth = 215.9;
    static constexpr qreal kPageHeight = 279.4;
    static constexpr qreal kMargin = 10.0;
    static constexpr qreal kBandWidth = kPageWidth - 2 * kMargin;
    static constexpr qreal kPrintableHeight = kPageHeight - 2 * kMargin;
    static constexpr qreal kHeaderHeight = 25.0; ///< least height; it grows with its content
    static constexpr qreal kFooterHeight = 4.0;
    static constexpr qreal kFooterTop = kPrintableHeight - kFooterHeight;
    static constexpr qreal kBandHeight = 6.0; ///< least height; it grows with its text
    static constexpr int kPdfResolution = 1200;

    /// @brief Runs the preview dialog, which is modal; the default runs `exec()`.
    using PreviewRunner = std::function<void(QPrintPreviewDialog&)>;

    ErrorReportLayout();
    ~ErrorReportLayout();
    ErrorReportLayout(const ErrorReportLayout&) = delete;
    ErrorReportLayout& operator=(const ErrorReportLayout&) = delete;

    /// @brief Lays `data` out afresh; the pages of an earlier preparation are discarded.
    /// @throws Exception (General) when no QGuiApplication exists.
    void prepare(const ErrorReportData& data);

    /// @brief The pages of the last preparation; empty before the first.
    const QList<ErrorReportPage>& pages() const { return m_pages; }

    /// @brief For each page, the plain text of its printed lines in reading order.
    QList<QStringList> pageTexts() const;

    /// @brief Paints the pages on `device`, after setting its page layout to Letter portrait
    /// with 10 mm margins.
    /// @throws Exception (General) when the report was not prepared or painting cannot
    /// begin on the device.
    void render(QPagedPaintDevice& device) const;

    /// @brief Writes the pages as a PDF file.
    /// @throws Exception (General) when the report was not prepared; Exception (InOut) when
    /// the file cannot be written.
    void exportPdf(const QString& path) const;

    /// @brief Shows the pages in a print preview at 100 % zoom, on the default printer, with
    /// an extra action that exports a PDF (suggesting pdfFileName() in the user's documents
    /// folder, and saying where it wrote the file); returns when the dialog closes.
    /// @throws Exception (General) when the report was not prepared; errors of painting the
    /// preview propagate once the dialog has closed.
    void showPreview(QWidget* parent) const;

    /// @brief Replaces the way the preview dialog is run (tests record it instead).
    void setPreviewRunner(PreviewRunner runner);

    /// @brief The file name the preview's PDF export suggests; "Errores.pdf" until set.
    const QString& pdfFileName() const { return m_pdfFileName; }
    void setPdfFileName(const QString& name) { m_pdfFileName = name; }

  private:
    void requirePrepared() const;

    QList<ErrorReportPage> m_pages;
    QImage m_logo;
    QString m_title;
    PreviewRunner m_previewRunner;
    QString m_pdfFileName = QStringLiteral("Errores.pdf");
};

} // namespace qv
