/*
 * Scans a line once for two exact tags and collects the text between them as runs, merging
 * neighbours of equal weight; joining the runs again gives the text without tags.
 */
#include "errorreportmarkup.h"

namespace qv {
namespace {

const QString kBoldOn = QStringLiteral("<b>");
const QString kBoldOff = QStringLiteral("</b>");

void appendRun(QList<ErrorReportRun>& runs, const QString& text, bool bold) {
    if (text.isEmpty())
        return;
    if (!runs.isEmpty() && runs.last().bold == bold) {
        runs.last().text += text;
        return;
    }
    runs.append({text, bold});
}

bool tagAt(const QString& line, qsizetype pos, const QString& tag) {
    return QStringView(line).sliced(pos).startsWith(tag);
}

} // namespace

QList<ErrorReportRun> parseBoldMarkup(const QString& line) {
    QList<ErrorReportRun> runs;
    bool bold = false;
    qsizetype runStart = 0;
    qsizetype pos = 0;
    while (pos < line.size()) {
        const bool on = tagAt(line, pos, kBoldOn);
        const bool off = !on && tagAt(line, pos, kBoldOff);
        if (!on && !off) {
            ++pos;
            continue;
        }
        // The text before the tag still has the old weight, so it is stored before `bold` changes:
        // "a<b>b" gives a regular "a" and a bold "b". Adjacent tags produce empty text, which
        // appendRun() drops.
        appendRun(runs, line.mid(runStart, pos - runStart), bold);
        bold = on;
        pos += on ? kBoldOn.size() : kBoldOff.size();
        runStart = pos;
    }
    appendRun(runs, line.mid(runStart), bold);
    return runs;
}

QString plainTextOf(const QList<ErrorReportRun>& runs) {
    QString text;
    for (const auto& run : runs)
        text += run.text;
    return text;
}

} // namespace qv
