/*
 * Checks where the error report puts its text on paper, without printing it. A test fills a sample
 * report, hands it to prepare on the fixture's layout and then reads back the pages, their bands
 * and their printed lines, with positions in millimetres. expectWellFormedPages holds the rules a
 * page must keep whatever the input, so tests call it after their own checks, and golden
 * comparisons of the joined page texts cover the wording. Pages are read after prepare, and
 * another prepare replaces them.
 */
#include "errorreport_testsupport.h"
#include "platform/formatsettings.h"
#include "report/errorreportlayout.h"

#include <gtest/gtest.h>
#include <optional>

namespace qv {
namespace {

using test::expectMatchesGolden;
using test::joinedPageTexts;
using test::numberedLines;
using test::sampleReport;
using Layout = ErrorReportLayout;
using Kind = ErrorReportBandKind;

// Allows for rounding when band heights are added up down a page, and is far smaller than the 4 mm
// boxes of the header, so a misplaced item still fails.
constexpr double kTolerance = 0.01; // millimetres

class ErrorReportLayoutTest : public testing::Test {
  protected:
    // Declared before m_layout, so the neutral settings are constructed first and destroyed last.
    // The expected date and time texts, such as 05/02/2024 and 14:07:09, count on fixed settings
    // rather than those of the machine.
    ScopedFormatSettings m_formats{TFormatSettings::Neutral()};
    ErrorReportLayout m_layout;
};

// Compares the whole text of a printed line, not a part of it, so a text that was wrapped over two
// lines is not found. The first match is returned as a copy, and nullopt means no line has that
// text.
std::optional<ErrorReportTextLine> findLine(const ErrorReportPage& page, const QString& text) {
    for (const auto& line : page.lines) {
        if (line.plainText() == text)
            return line;
    }
    return std::nullopt;
}

// Joins the bands in page order. A band split by a page break adds one piece for each page it
// touches, so the size equals the number of report lines only when nothing was split.
QList<ErrorReportBandPiece> allPieces(const ErrorReportLayout& layout) {
    QList<ErrorReportBandPiece> pieces;
    for (const auto& page : layout.pages())
        pieces += page.bands;
    return pieces;
}

// The loop stops at the first length of 1024 or more and left() then cuts to exactly 1024
// characters, possibly inside a word. The running number makes the repeats differ, so a lost or
// repeated stretch shows in the golden text.
QString longWordedLine() {
    QString line;
    for (int i = 1; line.size() < 1024; ++i)
        line += QStringLiteral("Registro %1 con cédula inválida en la novedad de nómina; ").arg(i);
    return line.left(1024);
}

// Every page has the header at the top, its bands stacked without gaps or overlaps from the
// header's bottom and never below the footer's top, and the footer at the bottom.
void expectWellFormedPages(const ErrorReportLayout& layout) {
    for (const auto& page : layout.pages()) {
        SCOPED_TRACE(testing::Message() << "page " << page.number);
        // A lower bound, because a long company name may make the header taller than its normal
        // height.
        EXPECT_GE(page.headerHeight, Layout::kHeaderHeight);
        // Carries the expected top of the next band. Checking each top against the previous bottom
        // catches a gap as well as an overlap.
        double y = page.headerHeight;
        for (const auto& band : page.bands) {
            EXPECT_NEAR(band.rect.top(), y, kTolerance);
            EXPECT_LE(band.rect.bottom(), Layout::kFooterTop + kTolerance);
            EXPECT_NEAR(band.rect.width(), Layout::kBandWidth, kTolerance);
            y = band.rect.bottom();
        }
        EXPECT_TRUE(findLine(page, QStringLiteral("Página: %1").arg(page.number)));
        // last() needs a list that is not empty. A failed ASSERT leaves only this helper, so the
        // calling test still goes on to its next check.
        ASSERT_FALSE(page.lines.isEmpty());
        EXPECT_EQ(page.lines.last().plainText(), QStringLiteral("Tavenor"));
        EXPECT_NEAR(page.lines.last().rect.top(), Layout::kFooterTop, kTolerance);
    }
}

TEST_F(ErrorReportLayoutTest, EmptyReportPrintsHeaderAndFooterOnly) {
    m_layout.prepare(sampleReport());
    // A report without lines still has one page. The check is fatal because pages()[0] below would
    // be out of range otherwise.
    ASSERT_EQ(m_layout.pages().size(), 1);
    EXPECT_TRUE(m_layout.pages()[0].bands.isEmpty());
    expectWellFormedPages(m_layout);
    expectMatchesGolden(QStringLiteral("empty"), joinedPageTexts(m_layout));
}

TEST_F(ErrorReportLayoutTest, StripingRestartsWithEachList) {
    auto data = sampleReport();
    data.inMemoryLines = numberedLines(QStringLiteral("Memoria"), 3);
    data.storedLines = numberedLines(QStringLiteral("Guardada"), 3);
    m_layout.prepare(data);

    struct Row {
        Kind kind;
        int lineNumber;
        bool shaded;
    };
    const Row rows[] = {{Kind::InMemory, 1, true}, {Kind::InMemory, 2, false},
                        {Kind::InMemory, 3, true}, {Kind::Stored, 1, true},
                        {Kind::Stored, 2, false},  {Kind::Stored, 3, true}};
    const auto pieces = allPieces(m_layout);
    ASSERT_EQ(pieces.size(), std::size(rows));
    for (size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE(testing::Message() << "band " << i + 1);
        EXPECT_EQ(pieces[i].kind, rows[i].kind);
        EXPECT_EQ(pieces[i].lineNumber, rows[i].lineNumber);
        EXPECT_EQ(pieces[i].shaded, rows[i].shaded);
        EXPECT_NEAR(pieces[i].rect.height(), Layout::kBandHeight, kTolerance);
    }
    expectWellFormedPages(m_layout);
    expectMatchesGolden(QStringLiteral("three_and_three"), joinedPageTexts(m_layout));
}

TEST_F(ErrorReportLayoutTest, LongLinesWrapAndTheirBandGrows) {
    auto data = sampleReport();
    // The second line is a single word of 1024 letters, so it has no space to break at and must be
    // broken inside the word.
    data.inMemoryLines = {longWordedLine(), QString(1024, QLatin1Char('X'))};
    // Mixes both kinds of line break: \r\n after the first message and \n after the second, which
    // makes three printed lines in one band.
    data.storedLines = {QStringLiteral("<b>7</b>  primer mensaje\r\n<b>8</b>  segundo\nfin")};
    m_layout.prepare(data);

    const auto& page = m_layout.pages()[0];
    ASSERT_EQ(page.bands.size(), 3);
    for (const auto& band : page.bands) {
        SCOPED_TRACE(testing::Message() << "band " << band.lineNumber);
        EXPECT_GT(band.rect.height(), Layout::kBandHeight);
    }
    // Each printed line of a band lies inside it, below the band's top padding.
    for (const auto& line : page.lines) {
        // page.lines also holds the header and footer texts, which belong to no band, so lines
        // starting above the bands or from the footer's top down are left out.
        if (line.rect.top() < page.headerHeight || line.rect.top() >= Layout::kFooterTop)
            continue;
        // Counts the bands that contain the line. Zero means it sticks out of its band and two
        // would mean overlapping bands, so exactly one is right. The 1 is the top padding in
        // millimetres.
        const auto inside = std::count_if(page.bands.begin(), page.bands.end(), [&](const auto& b) {
            return line.rect.top() >= b.rect.top() + 1 - kTolerance &&
                   line.rect.bottom() <= b.rect.bottom() + kTolerance;
        });
        EXPECT_EQ(inside, 1) << line.plainText().toStdString();
    }
    // The texts are found without tags and without a trailing \r, which shows that both were
    // removed before the line was stored.
    EXPECT_TRUE(findLine(page, QStringLiteral("7  primer mensaje")));
    EXPECT_TRUE(findLine(page, QStringLiteral("8  segundo")));
    EXPECT_TRUE(findLine(page, QStringLiteral("fin")));
    expectWellFormedPages(m_layout);
    expectMatchesGolden(QStringLiteral("long_line"), joinedPageTexts(m_layout));
}

TEST_F(ErrorReportLayoutTest, ManyLinesRunOverThreePages) {
    auto data = sampleReport();
    data.inMemoryLines = numberedLines(QStringLiteral("Memoria"), 45);
    data.storedLines = numberedLines(QStringLiteral("Guardada"), 45);
    m_layout.prepare(data);

    ASSERT_EQ(m_layout.pages().size(), 3);
    const auto pieces = allPieces(m_layout);
    ASSERT_EQ(pieces.size(), 90); // one-line bands move whole to the next page
    for (qsizetype i = 0; i < pieces.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "band " << i + 1);
        EXPECT_FALSE(pieces[i].continued);
        // Numbering starts again with the second list: index 44 gives 45, and index 45 gives 1.
        EXPECT_EQ(pieces[i].lineNumber, i % 45 + 1);
    }
    for (const auto& page : m_layout.pages()) {
        SCOPED_TRACE(testing::Message() << "page " << page.number);
        // The header texts are looked up on every page, since a reader may hold a single sheet of
        // the report.
        EXPECT_TRUE(findLine(page, QStringLiteral("NIT: 900.123.456-7")));
        EXPECT_TRUE(findLine(page, QStringLiteral("Fecha: 05/02/2024")));
        EXPECT_TRUE(findLine(page, QStringLiteral("Hora: 14:07:09")));
        EXPECT_TRUE(findLine(page, QStringLiteral("PelmaR: QVorpane")));
        EXPECT_TRUE(findLine(page, QStringLiteral("Usuario: ANA")));
    }
    expectWellFormedPages(m_layout);
    expectMatchesGolden(QStringLiteral("three_pages"), joinedPageTexts(m_layout));
}

// The 37 one-line bands leave room on the first page for a part of the five-line band that
// follows. The band must then be cut between two printed lines, and its rest must open the second
// page with the same number and shading and with continued set.
TEST_F(ErrorReportLayoutTest, BandSplitsAcrossPagesBetweenPrintedLines) {
    auto data = sampleReport();
    data.inMemoryLines = numberedLines(QStringLiteral("Memoria"), 37);
    data.inMemoryLines.append(QStringLiteral("uno\ndos\ntres\ncuatro\ncinco"));
    m_layout.prepare(data);

    ASSERT_EQ(m_layout.pages().size(), 2);
    const auto& first = m_layout.pages()[0];
    const auto& second = m_layout.pages()[1];
    ASSERT_FALSE(first.bands.isEmpty());
    ASSERT_EQ(second.bands.size(), 1);
    const auto& head = first.bands.last();
    const auto& tail = second.bands.first();
    EXPECT_EQ(head.lineNumber, 38);
    EXPECT_EQ(tail.lineNumber, 38);
    EXPECT_FALSE(head.continued);
    EXPECT_TRUE(tail.continued);
    EXPECT_EQ(head.shaded, tail.shaded);
    EXPECT_NEAR(tail.rect.top(), second.headerHeight, kTolerance);

    // Collects entries such as 1:uno, page by page and in word order. One lost line would leave
    // four entries, and one line printed on both pages would make six.
    QStringList printed;
    for (const auto& page : {first, second})
        for (const auto& word : {"uno", "dos", "tres", "cuatro", "cinco"})
            if (findLine(page, QString::fromUtf8(word)))
                printed.append(QStringLiteral("%1:%2").arg(page.number).arg(word));
    EXPECT_EQ(printed.first(), QStringLiteral("1:uno"));
    EXPECT_EQ(printed.last(), QStringLiteral("2:cinco"));
    EXPECT_EQ(printed.size(), 5) << printed.join(u' ').toStdString();
    expectWellFormedPages(m_layout);
}

TEST_F(ErrorReportLayoutTest, MarkupIsRenderedOnlyForBoldTags) {
    auto data = sampleReport();
    data.inMemoryLines = {QStringLiteral("<b>code</b>  mensaje con código")};
    data.storedLines = {
        QStringLiteral("<i>cursiva</i> <script>alert(1)</script> &lt;b&gt; <B>x</B>")};
    m_layout.prepare(data);

    const auto& page = m_layout.pages()[0];
    const auto coded = findLine(page, QStringLiteral("code  mensaje con código"));
    ASSERT_TRUE(coded);
    // The two spaces after the closing tag belong to the regular run; neither run is trimmed.
    EXPECT_EQ(coded->runs,
              (QList<ErrorReportRun>{{QStringLiteral("code"), true},
                                     {QStringLiteral("  mensaje con código"), false}}));
    const auto literal = findLine(
        page, QStringLiteral("<i>cursiva</i> <script>alert(1)</script> &lt;b&gt; <B>x</B>"));
    ASSERT_TRUE(literal);
    // A single regular run shows that the text was not cut at tags it does not know, and the
    // search above shows that entities stay as typed.
    EXPECT_EQ(literal->runs.size(), 1);
    EXPECT_FALSE(literal->runs[0].bold);
    expectMatchesGolden(QStringLiteral("markup"), joinedPageTexts(m_layout));
}

TEST_F(ErrorReportLayoutTest, GrowingHeaderItemsPushDownOnlyTheItemsBelowThem) {
    struct Row {
        const char* name;
        int nameRepeats; // of a 40-character company name
        bool headerGrows;
    };
    // The middle case has a name of two lines that may push the items below it while the header
    // keeps its normal height. The last name has 24 times 40, or 960, characters and makes the
    // header itself grow.
    const Row rows[] = {{"one line", 1, false}, {"two lines", 2, false}, {"many lines", 24, true}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto data = sampleReport();
        data.companyName =
            QStringLiteral("Compañía Distribuidora Andina del Norte ").repeated(row.nameRepeats);
        data.inMemoryLines = {QStringLiteral("una línea")};
        m_layout.prepare(data);
        const auto& page = m_layout.pages()[0];

        double nameBottom = 0;
        int nameLines = 0;
        for (const auto& line : page.lines) {
            // The large font tells the name apart from the other header items, so the lines can be
            // counted however the name was wrapped. After the loop nameBottom is that of the last
            // name line.
            const bool isNameLine =
                line.size == ErrorReportFontSize::Large && line.rect.top() < page.headerHeight;
            if (isNameLine) {
                nameBottom = line.rect.bottom();
                ++nameLines;
            }
        }
        // The items under the name start at 8 mm, so only what reaches below that pushes them. A
        // name ending at 11 mm gives a growth of 3, and the NIT moves from 8 to 11; a name ending
        // above 8 moves nothing.
        const double growth = std::max(0.0, nameBottom - 8.0);
        EXPECT_EQ(nameLines > 1, row.nameRepeats > 1);

        struct Item {
            QString text;
            double left, top;
            bool moves;
        };
        // Text, left edge and normal top in millimetres, and whether the item stands below the
        // name. The three items at 170 stand beside it and must keep their place.
        const Item items[] = {{QStringLiteral("NIT: 900.123.456-7"), 110, 8, true},
                              {QStringLiteral("Reporte de Errores"), 40, 12, true},
                              {data.definition, 40, 16, true},
                              {QStringLiteral("Página: 1"), 170, 8, false},
                              {QStringLiteral("Fecha: 05/02/2024"), 170, 12, false},
                              {QStringLiteral("Hora: 14:07:09"), 170, 16, false}};
        for (const auto& item : items) {
            SCOPED_TRACE(item.text.toStdString());
            const auto line = findLine(page, item.text);
            ASSERT_TRUE(line);
            EXPECT_NEAR(line->rect.left(), item.left, kTolerance);
            if (item.moves) {
                EXPECT_NEAR(line->rect.top(), item.top + growth, kTolerance);
            } else {
                // small and vertically centred in its 4 mm box
                EXPECT_NEAR(line->rect.center().y(), item.top + 2, kTolerance);
            }
        }
        EXPECT_EQ(page.headerHeight > Layout::kHeaderHeight + kTolerance, row.headerGrows);
        ASSERT_EQ(page.bands.size(), 1);
        EXPECT_NEAR(page.bands[0].rect.top(), page.headerHeight, kTolerance);
    }
}

// The order of calls matters. Preparing the small report twice shows pages that pile up, and
// preparing it again after the two-page one shows pages or numbers left over from the larger
// report.
TEST_F(ErrorReportLayoutTest, PreparingAgainGivesFreshPages) {
    auto big = sampleReport();
    big.inMemoryLines = numberedLines(QStringLiteral("Memoria"), 60);
    auto small = sampleReport();
    small.storedLines = numberedLines(QStringLiteral("Guardada"), 2);

    m_layout.prepare(small);
    const auto once = m_layout.pageTexts();
    m_layout.prepare(small);
    EXPECT_EQ(m_layout.pageTexts(), once);

    m_layout.prepare(big);
    EXPECT_EQ(m_layout.pages().size(), 2);
    m_layout.prepare(small);
    EXPECT_EQ(m_layout.pages().size(), 1);
    EXPECT_EQ(m_layout.pageTexts(), once);
}

} // namespace
} // namespace qv
