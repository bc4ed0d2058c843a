/*
 * Breaks runs of plain and bold text into lines and later paints those lines one at a time.
 * breakIntoLines measures in text units with QTextLayout and returns lines whose rectangles are in
 * millimetres; drawTextLine takes one such line and scales the painter so that text units fit it
 * again. Both go through setUpLayout, so font, bold ranges and alignment agree. A change made for
 * only one of them would shift the painted text against its measured rectangle.
 */
#include "errorreporttext.h"

#include <QPainter>
#include <QTextLayout>
#include <algorithm>

namespace qv {
namespace {

int pointSizeOf(ErrorReportFontSize size) {
    switch (size) {
    case ErrorReportFontSize::Large:
        return 10;
    case ErrorReportFontSize::Normal:
        return 8;
    case ErrorReportFontSize::Small:
        return 6;
    }
    return 10;
}

// QTextLayout breaks a line only at the Unicode line separator.
QString withLineSeparators(QString text) {
    // CR LF has to go first. If the lone CR were replaced before it, "a\r\nb" would get two
    // separators and so an extra empty line.
    text.replace(QStringLiteral("\r\n"), QString(QChar::LineSeparator));
    text.replace(QLatin1Char('\r'), QChar::LineSeparator);
    text.replace(QLatin1Char('\n'), QChar::LineSeparator);
    return text;
}

bool isTrailingBlank(QChar c) {
    return c == QChar::LineSeparator || c.isSpace();
}

// Trims across run boundaries: a run left empty is removed and the one before it is trimmed in
// turn. A line of nothing but blanks ends as an empty list.
QList<ErrorReportRun> withoutTrailingBlanks(QList<ErrorReportRun> runs) {
    while (!runs.isEmpty()) {
        QString& text = runs.last().text;
        qsizetype end = text.size();
        while (end > 0 && isTrailingBlank(text.at(end - 1)))
            --end;
        text.truncate(end);
        if (!text.isEmpty())
            break;
        runs.removeLast();
    }
    return runs;
}

// The runs covering [start, start + length) of their joined text.
QList<ErrorReportRun> sliceRuns(const QList<ErrorReportRun>& runs, qsizetype start,
                                qsizetype length) {
    QList<ErrorReportRun> slice;
    const qsizetype end = start + length;
    qsizetype runStart = 0;
    for (const auto& run : runs) {
        const qsizetype runEnd = runStart + run.text.size();
        // Clips the wanted range to this run. With the runs "abc" and "defg", start 2 and length
        // 3, the first run gives 2 to 3 ("c") and the second 3 to 5 ("de"). A run outside the
        // range, or an empty one, has from >= to and is skipped.
        const qsizetype from = std::max(start, runStart);
        const qsizetype to = std::min(end, runEnd);
        if (from < to)
            slice.append({run.text.mid(from - runStart, to - from), run.bold});
        runStart = runEnd;
    }
    return slice;
}

QList<QTextLayout::FormatRange> boldRanges(const QList<ErrorReportRun>& runs) {
    QTextCharFormat bold;
    bold.setFontWeight(QFont::Bold);
    QList<QTextLayout::FormatRange> ranges;
    qsizetype start = 0;
    for (const auto& run : runs) {
        if (run.bold)
            ranges.append({static_cast<int>(start), static_cast<int>(run.text.size()), bold});
        start += run.text.size();
    }
    return ranges;
}

// A text layout of `runs`, laid out but not yet broken into lines.
void setUpLayout(QTextLayout& layout, const QList<ErrorReportRun>& runs,
                 const ErrorReportTextStyle& style, QTextOption::WrapMode wrap) {
    // The base font is never bold; boldness comes only from the format ranges set below, whose
    // offsets count in the joined text.
    layout.setFont(errorReportFont(style.size, false, style.italic));
    layout.setText(plainTextOf(runs));
    layout.setFormats(boldRanges(runs));
    QTextOption option(style.alignment);
    option.setWrapMode(wrap);
    layout.setTextOption(option);
}

} // namespace

QFont errorReportFont(ErrorReportFontSize size, bool bold, bool italic) {
    QFont font(QStringLiteral("Arial"));
    font.setStyleHint(QFont::SansSerif);
    // A pixel size does not depend on the resolution of the paint device, as a point size would.
    // Size Normal becomes 800 units.
    font.setPixelSize(pointSizeOf(size) * 100);
    font.setHintingPreference(QFont::PreferNoHinting);
    font.setBold(bold);
    font.setItalic(italic);
    return font;
}

QList<ErrorReportTextLine> breakIntoLines(const QList<ErrorReportRun>& runs,
                                          const ErrorReportTextStyle& style, qreal left,
                                          qreal width) {
    // Positions reported by QTextLine count in this converted text, where CR LF is one character
    // and not two, so the slices below must be cut from `text` and not from `runs`.
    QList<ErrorReportRun> text;
    for (const auto& run : runs)
        text.append({withLineSeparators(run.text), run.bold});
    if (plainTextOf(text).isEmpty())
        return {};

    QTextLayout layout;
    setUpLayout(layout, text, style, QTextOption::WrapAtWordBoundaryOrAnywhere);
    QList<ErrorReportTextLine> lines;
    qreal y = 0;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        // Must come before height() is read, as the leading is part of the line's height;
        // drawTextLine sets it too.
        line.setLeadingIncluded(true);
        // Millimetres become text units here and heights are turned back below: a width of 100 mm
        // is about 28346 units.
        line.setLineWidth(width * kTextUnitsPerMm);
        const qreal height = line.height() / kTextUnitsPerMm;
        ErrorReportTextLine printed;
        printed.rect = QRectF(left, y, width, height);
        // A line that holds only a line break keeps its rectangle and has no runs, so blank lines
        // in the text still take up their height.
        printed.runs = withoutTrailingBlanks(sliceRuns(text, line.textStart(), line.textLength()));
        printed.size = style.size;
        printed.italic = style.italic;
        printed.alignment = style.alignment;
        lines.append(printed);
        y += height;
    }
    layout.endLayout();
    return lines;
}

void drawTextLine(QPainter& painter, const ErrorReportTextLine& line) {
    QTextLayout layout;
    // The line was already broken when it was measured. Wrapping again could push its last word
    // onto a second line, which would not be painted because only one line is created here.
    setUpLayout(layout, line.runs, {line.size, line.italic, line.alignment}, QTextOption::NoWrap);
    layout.beginLayout();
    QTextLine textLine = layout.createLine();
    textLine.setLeadingIncluded(true);
    // The full width of the rectangle, not that of the text, gives centred and right alignment the
    // room they need.
    textLine.setLineWidth(line.rect.width() * kTextUnitsPerMm);
    textLine.setPosition(QPointF(0, 0));
    layout.endLayout();

    painter.save();
    // The translation comes before the scaling because the rectangle's corner is in millimetres;
    // in the other order the offset would be shrunk as well.
    painter.translate(line.rect.topLeft());
    painter.scale(1.0 / kTextUnitsPerMm, 1.0 / kTextUnitsPerMm);
    layout.draw(&painter, QPointF(0, 0));
    painter.restore();
}

} // namespace qv
