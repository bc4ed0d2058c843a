#pragma once

#include "errorreportlayout.h"

namespace qv {

/// @brief Shows `report` (prepared) in a print preview on the default printer, at 100 %
/// zoom, with an action "Exportar a PDF". `runner` runs the dialog; an empty one calls
/// `exec()`. An error of painting the preview is thrown once the runner has returned.
void runErrorReportPreview(const ErrorReportLayout& report, const QString& title, QWidget* parent,
                           const ErrorReportLayout::PreviewRunner& runner);

} // namespace qv
