/*
 * Turns report data into pages of text lines and band rectangles placed in millimetres, which
 * painting, PDF export and preview then take as finished input. prepare feeds the in-memory lines
 * and then the stored lines to a PageBuilder, which keeps one open page and a cursor, m_y, marking
 * where the next band starts. When a band does not fit, the builder closes the page with its
 * footer and opens another with a full header. Text is first broken into lines stacked from y = 0
 * and moved into place afterwards, so heights are known before positions are chosen. Rendering,
 * exporting and previewing throw until prepare has succeeded.
 */
#include "errorreportlayout.h"

#include "errorreportpainter.h"
#include "errorreportpreview.h"
#include "errorreporttext.h"
#include "platform/datepatterns.h"
#include "platform/error.h"

#include <QGuiApplication>
#include <algorithm>
#include <cmath>
#include <utility>

namespace qv {
namespace {

using Layout = ErrorReportLayout;

// Tolerance in millimetres, so that edges meant to touch still count as touching after
// floating-point rounding.
constexpr qreal kEpsilon = 0.001;
// The 1 mm gap and the 5 mm text box add up to Layout::kBandHeight, so a band whose text is at
// most 5 mm high gets the least height of 6 mm.
constexpr qreal kBandTextTop = 1.0;
constexpr qreal kBandTextHeight = 5.0;
const QRectF kLogoRect(0, 0, 40, 25);

const QString kProductCaption = QStringLiteral("Generación Interfaz Pelmar /Sap");
const QString kMakerCaption = QStringLiteral("Tavenor");

// A header item at its designed place; growing items keep all their lines and push the items
// below them down, the others print only the lines that fit their box.
struct HeaderItem {
    qreal left, top, width, height;
    ErrorReportFontSize size;
    bool grows;
    bool centredVertically;
};

constexpr HeaderItem kCompanyName{40, 3, 120, 5, ErrorReportFontSize::Large, true, false};
constexpr HeaderItem kTaxId{110, 8, 50, 4, ErrorReportFontSize::Normal, false, false};
constexpr HeaderItem kTitle{40, 12, 120, 4, ErrorReportFontSize::Normal, true, false};
constexpr HeaderItem kDefinition{40, 16, 120, 4, ErrorReportFontSize::Normal, true, false};
constexpr HeaderItem kPageNumber{170, 8, 26, 4, ErrorReportFontSize::Small, false, true};
constexpr HeaderItem kDate{170, 12, 26, 4, ErrorReportFontSize::Small, false, true};
constexpr HeaderItem kTime{170, 16, 26, 4, ErrorReportFontSize::Small, false, true};

// The design stays untouched because the overlap tests need the original boxes; what the text
// changed is kept apart in height and shift.
struct LaidOutHeaderItem {
    HeaderItem design;
    QList<ErrorReportTextLine> lines; // stacked from y = 0
    qreal height = 0;
    qreal shift = 0;

    // Not negative, since headerItem never sets a height below the designed one.
    qreal growth() const { return height - design.height; }
    qreal top() const { return design.top + shift; }
};

struct FooterItem {
    qreal left, width;
    Qt::Alignment alignment;
    bool italic;
};

qreal heightOf(const QList<ErrorReportTextLine>& lines) {
    qreal height = 0;
    for (const auto& line : lines)
        height += line.rect.height();
    return height;
}

void moveDown(QList<ErrorReportTextLine>& lines, qreal dy) {
    for (auto& line : lines)
        line.rect.translate(0, dy);
}

// Keeps leading lines while their total stays within the height. The first line stays even when it
// is too tall, so a text never vanishes: 3 mm lines in a 4 mm box leave one line, because two
// would need 6 mm.
QList<ErrorReportTextLine> linesThatFit(QList<ErrorReportTextLine> lines, qreal height) {
    qreal used = 0;
    qsizetype kept = 0;
    while (kept < lines.size() && (kept == 0 || used + lines[kept].rect.height() <= height)) {
        used += lines[kept].rect.height();
        ++kept;
    }
    lines.resize(kept);
    return lines;
}

LaidOutHeaderItem headerItem(const HeaderItem& design, const QString& text) {
    LaidOutHeaderItem item{design, {}, design.height, 0};
    // The text goes in as one bold run without passing through parseBoldMarkup, so markup in a
    // company name or title is printed literally.
    item.lines = breakIntoLines({{text, true}}, {design.size, false, Qt::AlignLeft}, design.left,
                                design.width);
    if (!design.grows)
        item.lines = linesThatFit(item.lines, design.height);
    item.height = std::max(design.height, heightOf(item.lines));
    return item;
}

// Works on the designed boxes, not the shifted ones. Both conditions are needed: the page number
// at x = 170 lies lower than the company name, which ends at x = 160, yet must not move when that
// name grows.
bool isBelow(const HeaderItem& lower, const HeaderItem& upper) {
    const bool underneath = upper.top + upper.height <= lower.top + kEpsilon;
    const bool overlapping = lower.left < upper.left + upper.width - kEpsilon &&
                             upper.left < lower.left + lower.width - kEpsilon;
    return underneath && overlapping;
}

// Items sorted by designed top: each moves down by the most that an item above it grew,
// counting how far that item was itself moved.
void shiftBelowGrowingItems(QList<LaidOutHeaderItem>& items) {
    std::stable_sort(items.begin(), items.end(),
                     [](const auto& a, const auto& b) { return a.design.top < b.design.top; });
    // Sorting by top puts each possible upper item at a smaller index, so its own shift is final
    // before it is read here. If the company name grows from 5 to 9 mm, the tax id moves down by
    // 4, and the title below both also moves by 4, not 8, because the largest push counts rather
    // than the sum.
    for (qsizetype i = 0; i < items.size(); ++i) {
        for (qsizetype j = 0; j < i; ++j) {
            if (isBelow(items[i].design, items[j].design))
                items[i].shift = std::max(items[i].shift, items[j].shift + items[j].growth());
        }
    }
}

// Moves the lines from their stack at y = 0 to the page, so it must run once per item and after
// the shifts are settled. Returns the item's bottom edge, from which addHeader derives the header
// height. A 2 mm line centred in a 4 mm box starts 1 mm below the box's top.
qreal placeLines(LaidOutHeaderItem& item) {
    const qreal offset =
        item.design.centredVertically ? (item.design.height - heightOf(item.lines)) / 2 : 0;
    moveDown(item.lines, item.top() + offset);
    return item.top() + item.height;
}

// Rows run top to bottom and, at equal height, left to right; it compares shifted tops, so the
// order follows the printed page.
bool readsBefore(const LaidOutHeaderItem& a, const LaidOutHeaderItem& b) {
    if (std::abs(a.top() - b.top()) > kEpsilon)
        return a.top() < b.top();
    return a.design.left < b.design.left;
}

// In these patterns "nn" stands for minutes, as "mm" is the month.
QString formatted(const QString& pattern, TDateTime value) {
    return FormatDateTime(pattern, value, TFormatSettings::Neutral());
}

// Odd lines of each list, counted from 1.
bool isShadedLine(int lineNumber) {
    return lineNumber % 2 != 0;
}

// A plain QCoreApplication is not enough, because Qt's font handling needs the GUI application;
// with no application at all the cast gives null and the answer is false.
bool hasGuiApplication() {
    return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr;
}

// Builds the pages one band at a time: a page is opened with its header, filled with band
// pieces from the header's bottom to the footer's top, and closed with its footer.
class PageBuilder {
  public:
    explicit PageBuilder(const ErrorReportData& data) : m_data(data) { openPage(); }

    void addBand(ErrorReportBandKind kind, int lineNumber, const QString& line);
    QList<ErrorReportPage> finish();

  private:
    void openPage();
    void closePage();
    void addHeader(ErrorReportPage& page) const;
    void addFooter(ErrorReportPage& page) const;
    bool fits(qreal height) const { return m_y + height <= Layout::kFooterTop + kEpsilon; }
    bool pageHasBands() const { return !m_page.bands.isEmpty(); }
    void addPiece(const ErrorReportBandPiece& piece, const QList<ErrorReportTextLine>& lines);
    void addSplitBand(ErrorReportBandPiece piece, const QList<ErrorReportTextLine>& lines);

    // Held by reference, so the data must outlive the builder.
    const ErrorReportData& m_data;
    QList<ErrorReportPage> m_pages;
    ErrorReportPage m_page;
    qreal m_y = 0;
};

void PageBuilder::openPage() {
    m_page = ErrorReportPage{};
    // The open page is not in m_pages yet, hence the plus one.
    m_page.number = static_cast<int>(m_pages.size()) + 1;
    m_page.logoRect = kLogoRect;
    addHeader(m_page);
    m_y = m_page.headerHeight;
}

// Leaves m_page moved from, so openPage has to follow before another band is added.
void PageBuilder::closePage() {
    addFooter(m_page);
    m_pages.append(std::move(m_page));
}

// Closes the open page even if it has no bands, so a report without error lines still yields one
// page. The builder must not be used afterwards.
QList<ErrorReportPage> PageBuilder::finish() {
    closePage();
    return std::move(m_pages);
}

void PageBuilder::addHeader(ErrorReportPage& page) const {
    // Each page prints the same prepared time, not the moment at which it was laid out.
    const TDateTime at = m_data.preparedAt;
    QList<LaidOutHeaderItem> items = {
        headerItem(kCompanyName, m_data.companyName),
        headerItem(kTaxId, QStringLiteral("NIT: ") + m_data.taxId),
        headerItem(kTitle, m_data.title),
        headerItem(kDefinition, m_data.definition),
        headerItem(kPageNumber, QStringLiteral("Página: %1").arg(page.number)),
        headerItem(kDate, QStringLiteral("Fecha: ") + formatted(QStringLiteral("dd/mm/yyyy"), at)),
        headerItem(kTime, QStringLiteral("Hora: ") + formatted(QStringLiteral("hh:nn:ss"), at)),
    };
    shiftBelowGrowingItems(items);
    // The logo's bottom edge is the least header height; a growing item can only push it further
    // down.
    page.headerHeight = kLogoRect.bottom();
    for (auto& item : items)
        page.headerHeight = std::max(page.headerHeight, placeLines(item));
    std::stable_sort(items.begin(), items.end(), readsBefore);
    for (const auto& item : items)
        page.lines += item.lines;
}

void PageBuilder::addFooter(ErrorReportPage& page) const {
    const struct {
        FooterItem design;
        QString text;
    } items[] = {
        {{0, 40, Qt::AlignRight, false}, QStringLiteral("PelmaR: ") + m_data.programCode},
        {{60, 50, Qt::AlignLeft, false}, QStringLiteral("Usuario: ") + m_data.userCode},
        {{110, 50, Qt::AlignLeft, false}, kProductCaption},
        {{160, 36, Qt::AlignLeft, true}, kMakerCaption},
    };
    for (const auto& item : items) {
        const ErrorReportTextStyle style{ErrorReportFontSize::Normal, item.design.italic,
                                         item.design.alignment};
        // A text too long for its column is cut to the lines that fit the footer's 4 mm instead of
        // growing upwards into the bands.
        auto lines = linesThatFit(
            breakIntoLines({{item.text, false}}, style, item.design.left, item.design.width),
            Layout::kFooterHeight);
        moveDown(lines, Layout::kFooterTop);
        page.lines += lines;
    }
}

// Expects lines already in page coordinates, and leaves the cursor at the piece's bottom so that
// the next band joins without a gap.
void PageBuilder::addPiece(const ErrorReportBandPiece& piece,
                           const QList<ErrorReportTextLine>& lines) {
    m_page.bands.append(piece);
    m_page.lines += lines;
    m_y = piece.rect.bottom();
}

void PageBuilder::addBand(ErrorReportBandKind kind, int lineNumber, const QString& line) {
    auto lines = breakIntoLines(parseBoldMarkup(line), {}, 0, Layout::kBandWidth);
    const qreal textHeight = std::max(kBandTextHeight, heightOf(lines));
    const qreal height = std::max(Layout::kBandHeight, kBandTextTop + textHeight);
    // A line without text has no printed lines but still gets a band, so the least text height
    // stands in for its first line.
    const qreal firstLine = lines.isEmpty() ? kBandTextHeight : lines.first().rect.height();
    // Starts a new page when not even the top gap and the first line fit. A page without bands is
    // kept, since closing it would leave a page holding only header and footer.
    if (!fits(kBandTextTop + firstLine) && pageHasBands()) {
        closePage();
        openPage();
    }
    ErrorReportBandPiece piece{kind, lineNumber, {}, isShadedLine(lineNumber), false};
    // With m_y at 250 and two lines of 4 mm, the first line ends at 255, above the footer's top at
    // 255.4, but the whole band of 9 mm would reach 259, so it is split.
    if (!fits(height)) {
        addSplitBand(piece, lines);
        return;
    }
    piece.rect = QRectF(0, m_y, Layout::kBandWidth, height);
    moveDown(lines, m_y + kBandTextTop);
    addPiece(piece, lines);
}

// Fills the rest of the page with as many printed lines as fit and carries the others over to
// the following pages, where they continue right below the header. A page always takes at
// least one line, so a line taller than a whole page cannot stall the layout.
void PageBuilder::addSplitBand(ErrorReportBandPiece piece,
                               const QList<ErrorReportTextLine>& lines) {
    qsizetype next = 0;
    while (true) {
        const qreal top = m_y;
        // Only the first piece has the gap above its text.
        qreal y = top + (piece.continued ? 0 : kBandTextTop);
        QList<ErrorReportTextLine> placed;
        while (next < lines.size() && (placed.isEmpty() || y + lines[next].rect.height() <=
                                                               Layout::kFooterTop + kEpsilon)) {
            ErrorReportTextLine line = lines[next++];
            line.rect.moveTop(y);
            y += line.rect.height();
            placed.append(line);
        }
        // The piece ends with its last line, so the least band height does not apply: a first
        // piece with one 4 mm line is 5 mm high.
        piece.rect = QRectF(0, top, Layout::kBandWidth, y - top);
        addPiece(piece, placed);
        if (next == lines.size())
            return;
        closePage();
        openPage();
        piece.continued = true;
    }
}

} // namespace

ErrorReportLayout::ErrorReportLayout() = default;
ErrorReportLayout::~ErrorReportLayout() = default;

void ErrorReportLayout::prepare(const ErrorReportData& data) {
    if (!hasGuiApplication())
        throw Exception(QStringLiteral("El reporte de errores necesita una aplicación gráfica"));
    // Pages are built apart and replace m_pages only when complete.
    PageBuilder builder(data);
    for (qsizetype i = 0; i < data.inMemoryLines.size(); ++i)
        builder.addBand(ErrorReportBandKind::InMemory, static_cast<int>(i + 1),
                        data.inMemoryLines[i]);
    for (qsizetype i = 0; i < data.storedLines.size(); ++i)
        builder.addBand(ErrorReportBandKind::Stored, static_cast<int>(i + 1), data.storedLines[i]);
    m_pages = builder.finish();
    m_logo = data.logo;
    m_title = data.title;
}

QList<QStringList> ErrorReportLayout::pageTexts() const {
    QList<QStringList> texts;
    for (const auto& page : m_pages) {
        QStringList lines;
        for (const auto& line : page.lines)
            lines.append(line.plainText());
        texts.append(lines);
    }
    return texts;
}

// An empty page list can stand for "not prepared" because finish returns at least one page.
void ErrorReportLayout::requirePrepared() const {
    if (m_pages.isEmpty())
        throw Exception(QStringLiteral("El reporte de errores no ha sido preparado"));
}

void ErrorReportLayout::render(QPagedPaintDevice& device) const {
    requirePrepared();
    paintErrorReport(m_pages, m_logo, device);
}

void ErrorReportLayout::exportPdf(const QString& path) const {
    requirePrepared();
    writeErrorReportPdf(m_pages, m_logo, m_title, path);
}

// Passes this object itself to the preview, so it must stay alive until the dialog closes.
void ErrorReportLayout::showPreview(QWidget* parent) const {
    requirePrepared();
    runErrorReportPreview(*this, m_title, parent, m_previewRunner);
}

void ErrorReportLayout::setPreviewRunner(PreviewRunner runner) {
    m_previewRunner = std::move(runner);
}

// Company 3 and session 12 give "Errores_3_", the date as eight digits, then "_12.pdf"; an invalid
// date leaves its place empty.
QString ErrorReportPdfFileName(int company, const QDate& processDate, int session) {
    return QStringLiteral("Errores_%1_%2_%3.pdf")
        .arg(company)
        .arg(processDate.toString(QStringLiteral("yyyyMMdd")))
        .arg(session);
}

} // namespace qv
