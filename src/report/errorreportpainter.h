#pragma once

#include "errorreportlayout.h"

namespace qv {

/// @brief Paints laid-out pages on `device`, whose page layout becomes Letter portrait with
/// 10 mm margins. Bands are shaded first, then the logo and the text lines are drawn.
/// @throws Exception (General) when painting cannot begin on the device.
void paintErrorReport(const QList<ErrorReportPage>& pages, const QImage& logo,
                      QPagedPaintDevice& device);

/// @brief Writes laid-out pages to a PDF file at ErrorReportLayout::kPdfResolution, with
/// `title` as the document's title.
/// @throws Exception (InOut) when the file cannot be written.
void writeErrorReportPdf(const QList<ErrorReportPage>& pages, const QImage& logo,
                         const QString& title, const QString& path);

} // namespace qv
