#pragma once

#include "report/errorreportdata.h"
#include "report/errorreportlayout.h"

#include <QString>
#include <QStringList>

namespace qv::test {

/// @brief A fixed report: company, title, codes, logo and preparation time; no lines.
ErrorReportData sampleReport();

/// @brief `count` distinct one-line errors, numbered from 1, with `prefix` in front.
QStringList numberedLines(const QString& prefix, int count);

/// @brief The page texts as one text: a "--- page N ---" line before each page's lines.
QString joinedPageTexts(const ErrorReportLayout& layout);

/// @brief Compares `actual` with tests/log/golden/<name>.txt, printing a line diff on a
/// mismatch; with QV_UPDATE_GOLDEN=1 it rewrites the file instead.
void expectMatchesGolden(const QString& name, const QString& actual);

} // namespace qv::test
