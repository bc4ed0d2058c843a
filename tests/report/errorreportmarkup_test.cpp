/*
 * Checks how a line of the report is cut into bold and regular runs: a table pairs each input with
 * its expected runs, and one loop parses and compares them. Only the lower-case tags for bold
 * count as markup, and whatever else looks like a tag stays text.
 */
#include "report/errorreportmarkup.h"

#include <gtest/gtest.h>
#include <ostream>

namespace qv {

// Makes GoogleTest print runs readably when a comparison fails. It must stand in the namespace of
// ErrorReportRun to be found by argument lookup, so not in the unnamed one below.
void PrintTo(const ErrorReportRun& run, std::ostream* os) {
    *os << (run.bold ? "bold \"" : "regular \"") << run.text.toStdString() << '"';
}

namespace {

using Runs = QList<ErrorReportRun>;

ErrorReportRun regular(const char* text) {
    return {QString::fromUtf8(text), false};
}
ErrorReportRun bold(const char* text) {
    return {QString::fromUtf8(text), true};
}

TEST(ErrorReportMarkup, OnlyExactBoldTagsAreMarkup) {
    struct Row {
        const char* name;
        const char* line;
        Runs runs;
    };
    // Tags switch the weight and vanish, and neighbouring text of one weight is joined: in the
    // repeated opening tag case, a and b become the single bold run ab. A stretch without text
    // gives no run.
    const Row rows[] = {
        {"empty line", "", {}},
        {"plain text", "falta dato", {regular("falta dato")}},
        {"coded line", "<b>42</b>  falta dato", {bold("42"), regular("  falta dato")}},
        {"bold in the middle", "a <b>b</b> c", {regular("a "), bold("b"), regular(" c")}},
        {"unclosed bold runs to the end",
         "sin <b>cierre final",
         {regular("sin "), bold("cierre final")}},
        {"stray closing tag is dropped", "</b>suelto</b>", {regular("suelto")}},
        {"repeated opening tag", "<b>a<b>b</b>c", {bold("ab"), regular("c")}},
        {"empty bold", "<b></b>nada", {regular("nada")}},
        {"only markup", "<b></b></b>", {}},
        {"other tags are text",
         "<i>x</i> <script>y</script>",
         {regular("<i>x</i> <script>y</script>")}},
        {"upper-case tags are text", "<B>x</B>", {regular("<B>x</B>")}},
        {"broken tags are text", "<b x</b >< b>", {regular("<b x</b >< b>")}},
        {"entities are text", "&lt;b&gt;", {regular("&lt;b&gt;")}},
        {"tag inside other tag text", "<<b>>", {regular("<"), bold(">")}},
        {"line breaks are kept",
         "<b>1</b>  a\r\n<b>2</b>  b",
         {bold("1"), regular("  a\r\n"), bold("2"), regular("  b")}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const Runs runs = parseBoldMarkup(QString::fromUtf8(row.line));
        EXPECT_EQ(runs, row.runs);
    }
}

} // namespace
} // namespace qv
