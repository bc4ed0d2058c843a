#pragma once

#include "errorreportlayout.h"

#include <QFont>

class QPainter;

namespace qv {

/// @brief Text is measured and drawn in hundredths of a point, so that the three font sizes
/// are whole pixel sizes (1000, 800, 600) and widths keep a fine resolution on any device.
constexpr qreal kTextUnitsPerMm = 7200.0 / 25.4;

/// @brief How the lines of a text item are set.
struct ErrorReportTextStyle {
    ErrorReportFontSize size = ErrorReportFontSize::Large;
    bool italic = false;
    Qt::Alignment alignment = Qt::AlignLeft;
};

/// @brief The report's font ("Arial") in one size, sized in text units.
QFont errorReportFont(ErrorReportFontSize size, bool bold, bool italic);

/// @brief Breaks `runs` into lines of `width` millimetres: at word boundaries, inside a word
/// only when it is wider than the line, and at every line break (CR LF, LF or CR). The lines
/// are stacked from y = 0 at x = `left`; trailing blanks are dropped from each. Text without
/// characters gives no line.
QList<ErrorReportTextLine> breakIntoLines(const QList<ErrorReportRun>& runs,
                                          const ErrorReportTextStyle& style, qreal left,
                                          qreal width);

/// @brief Draws one line on a painter whose coordinates are millimetres.
void drawTextLine(QPainter& painter, const ErrorReportTextLine& line);

} // namespace qv
