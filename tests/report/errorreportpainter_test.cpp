/*
 * Checks the report's output as PDF, both to a file and to a paged device supplied by the caller.
 * The fixture prepares a report of two pages, since rendering and exporting need prepared pages,
 * and the tests then look for page objects, page settings and font names in what was written.
 * Failures must arrive as Exception with the fitting kind.
 */
#include "errorreport_testsupport.h"
#include "platform/error.h"
#include "platform/formatsettings.h"
#include "report/errorreportlayout.h"

#include <QBuffer>
#include <QFile>
#include <QPdfWriter>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace qv {
namespace {

using test::numberedLines;
using test::sampleReport;

// Page objects of a PDF, not the page tree ("/Type /Pages").
qsizetype pdfPageCount(const QByteArray& pdf) {
    static const QRegularExpression page(QStringLiteral("/Type\\s*/Page(?![a-zA-Z])"));
    // Latin-1 turns each byte into one character, so the binary parts of the PDF cannot upset the
    // search.
    return QString::fromLatin1(pdf).count(page);
}

// Fails when the call returns normally or throws the wrong kind. Something other than Exception is
// not caught here and fails the test by itself.
template <typename F> void expectError(ErrorKind kind, F&& call) {
    try {
        call();
        ADD_FAILURE() << "no error";
    } catch (const Exception& e) {
        EXPECT_EQ(e.kind(), kind) << e.what();
    }
}

class ErrorReportPainterTest : public testing::Test {
  protected:
    void SetUp() override {
        auto data = sampleReport();
        data.inMemoryLines = numberedLines(QStringLiteral("Memoria"), 30);
        data.storedLines = numberedLines(QStringLiteral("Guardada"), 30);
        m_layout.prepare(data);
        // A fatal failure in SetUp keeps GoogleTest from running the test body, so the tests can
        // count on two pages.
        ASSERT_EQ(m_layout.pages().size(), 2);
    }

    ScopedFormatSettings m_formats{TFormatSettings::Neutral()};
    ErrorReportLayout m_layout;
};

TEST_F(ErrorReportPainterTest, ExportedPdfHoldsOnePageAPreparedPage) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("errores.pdf"));
    m_layout.exportPdf(path);

    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray pdf = file.readAll();
    EXPECT_TRUE(pdf.startsWith("%PDF-"));
    EXPECT_EQ(pdfPageCount(pdf), 2);
    EXPECT_TRUE(pdf.contains("LiberationSans") || pdf.contains("Arial"));
}

TEST_F(ErrorReportPainterTest, RendersOnAnyPagedDeviceAsLetterPortrait) {
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    QPdfWriter writer(&buffer);
    writer.setResolution(300);
    // Starts from A4 on purpose: finding Letter afterwards proves that render sets the page
    // itself.
    writer.setPageSize(QPageSize(QPageSize::A4));
    m_layout.render(writer);

    EXPECT_EQ(writer.pageLayout().pageSize().id(), QPageSize::Letter);
    EXPECT_EQ(writer.pageLayout().orientation(), QPageLayout::Portrait);
    EXPECT_EQ(writer.pageLayout().margins(QPageLayout::Millimeter), QMarginsF(10, 10, 10, 10));
    EXPECT_EQ(pdfPageCount(buffer.data()), 2);
}

TEST_F(ErrorReportPainterTest, FailuresAreReportedAsErrors) {
    ErrorReportLayout unprepared;
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    QPdfWriter writer(&buffer);
    expectError(ErrorKind::General, [&] { unprepared.render(writer); });
    expectError(ErrorKind::General, [&] { unprepared.exportPdf(QStringLiteral("x.pdf")); });

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The folder exists but the path below it does not, so opening the file fails although the
    // report is prepared.
    expectError(ErrorKind::InOut,
                [&] { m_layout.exportPdf(dir.filePath(QStringLiteral("no/such/dir/x.pdf"))); });
}

} // namespace
} // namespace qv
