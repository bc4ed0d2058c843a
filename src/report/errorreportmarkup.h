#pragma once

#include <QList>
#include <QString>

namespace qv {

/// @brief A stretch of an error line printed in one weight.
struct ErrorReportRun {
    QString text;
    bool bold = false;

    bool operator==(const ErrorReportRun&) const = default;
};

/// @brief Splits an error line into runs of regular and bold text.
///
/// "<b>" and "</b>", exactly so written, are the only markup: they switch bold on and off and
/// are not printed. Everything else is text, also what looks like another tag ("<i>",
/// "<B>", "<script>") or an entity ("&lt;"). An unclosed "<b>" runs to the end of the line;
/// a "</b>" outside bold and a repeated "<b>" change nothing. Empty runs are dropped and
/// neighbouring runs of one weight are joined, so an empty line gives no run. Never throws.
QList<ErrorReportRun> parseBoldMarkup(const QString& line);

/// @brief The text of the runs joined, markup removed.
QString plainTextOf(const QList<ErrorReportRun>& runs);

} // namespace qv
