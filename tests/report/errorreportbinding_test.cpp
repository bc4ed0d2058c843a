/*
 * Checks the error report from stored and in-memory lines through to the text of the exported PDF.
 * Lines are written to the demo database under the test's session or added to the in-memory list;
 * reportPages() then generates the report, exports it and reads it back with pdftotext. The
 * fixture logs in to the embedded server, opens the company dataset and replaces the preview
 * dialog with a counter, so no window opens. Tests that need no PDF use plain TEST and run even
 * where pdftotext is not installed.
 */
#include "client/pluginidentity.h"
#include "client/sclientdataset.h"
#include "client/sdcomconnection.h"
#include "errorreport_testsupport.h"
#include "gnlibre/dtmgnlibre.h"
#include "platform/datetime.h"
#include "platform/error.h"
#include "platform/formatsettings.h"
#include "support/demodatabase.h"
#include "support/logtestsupport.h"

#include <QFile>
#include <QPrintPreviewDialog>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace qv {
namespace {

const TDateTime kProcessDate = EncodeDate(2024, 1, 31);
const QString kCompanyName = QStringLiteral("Confecciones Andinas del Valle S.A.S.");

// The text of each page of a PDF, as pdftotext reads it (pages end in a form feed).
QStringList pdfPageTexts(const QString& pdf) {
    QProcess process;
    // The final "-" makes pdftotext write to standard output, so there is no text file to manage.
    process.start(QStringLiteral("pdftotext"),
                  {QStringLiteral("-enc"), QStringLiteral("UTF-8"), pdf, QStringLiteral("-")});
    // Waits up to 60 seconds. A program that did not start also ends up here, and the caller gets
    // an empty list besides the recorded failure.
    if (!process.waitForFinished(60000) || process.exitCode() != 0) {
        ADD_FAILURE() << "pdftotext failed: " << process.readAllStandardError().toStdString();
        return {};
    }
    // Each page ends in a form feed, so "A\fB\f" splits into "A", "B" and an empty piece. Only
    // that last piece is dropped, which keeps a blank final page in the count.
    QStringList pages = QString::fromUtf8(process.readAllStandardOutput()).split(QLatin1Char('\f'));
    if (!pages.isEmpty() && pages.last().trimmed().isEmpty())
        pages.removeLast();
    return pages;
}

// Positions of `parts` in `text`, which must appear in this order.
void expectInOrder(const QString& text, const QStringList& parts) {
    // Each search starts after the previous match, so for the text "a b" the parts "b", "a" fail
    // on "a". A missing part leaves the position unchanged, and the remaining parts are still
    // checked.
    qsizetype from = 0;
    for (const QString& part : parts) {
        const qsizetype at = text.indexOf(part, from);
        EXPECT_GE(at, 0) << "missing after position " << from << ": " << part.toStdString();
        if (at >= 0)
            from = at + part.size();
    }
}

class ErrorReportBindingTest : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        if (QStandardPaths::findExecutable(QStringLiteral("pdftotext")).isEmpty())
            return; // each test skips
        demo = new test::DemoDatabase;
    }
    static void TearDownTestSuite() {
        delete demo;
        demo = nullptr;
    }

    void SetUp() override {
        // The null pointer is the sign that the suite found no pdftotext. Skipping in SetUp() also
        // keeps the test body from running.
        if (!demo)
            GTEST_SKIP() << "pdftotext (poppler-utils) is not installed";
        m_server.ComputerName = demo->EmbeddedEndpoint();
        m_server.ServerGUID = ServerGuid();
        m_server.ServerName = ServerName();
        m_server.Open();
        m_session = m_server
                        .Login(QStringLiteral("ANA"), test::DemoDatabase::Password(), 1,
                               QStringLiteral("QVorpane"), QStringLiteral("PELMAR"))
                        .sessionId;
        // The dataset gets its rows through m_server, so the connection must be open and logged in
        // before this. Locate() then leaves it on company 1, whose name and NIT the tests expect
        // in the header.
        m_company.SetRemoteServer(&m_server);
        m_company.SetProviderName(QStringLiteral("DtsPGnEmpre"));
        m_company.Open();
        ASSERT_TRUE(m_company.Locate(QStringLiteral("COD_EMPR"), Variant(1)));

        // This connection opens the demo's database file directly. It is used to store log lines,
        // without passing through m_server.
        m_db.SetDriverID(QStringLiteral("SQLITE"));
        m_db.Params().SetValue(QStringLiteral("DATABASE"), demo->DatabaseFile());
        m_lib.gStCodUsua = QStringLiteral("ANA");
        m_lib.gStCodProg = QStringLiteral("QVorpane");
        m_lib.gStTituloRpt = QStringLiteral("Reporte de Errores");
        // Takes the place of showing the dialog. The count tells the tests whether a preview was
        // asked for, and how often.
        m_lib.RptErrores.setPreviewRunner([this](QPrintPreviewDialog&) { ++m_previews; });
    }

    // Lines stored under this test's session, one row each; the in-memory list is emptied.
    void storeLines(const QStringList& lines) {
        // The three steps belong together: InicLogCache() sets program, company, session and user,
        // GrabarLogQ2() adds the lines, and AplicarLogCache() stores them. Call this before adding
        // in-memory lines, since those would be lost.
        m_lib.InicLogCache(QStringLiteral("QVorpane"), 1, m_session, m_db, QStringLiteral("ANA"),
                           kProcessDate, QString(), 0);
        for (const QString& line : lines)
            m_lib.GrabarLogQ2(line);
        m_lib.AplicarLogCache();
    }

    // The report as the user would get it, exported to PDF and read back page by page.
    QStringList reportPages() {
        // Sets company 1 on every call, so a test that needs another company has to call
        // GenerarRptError() itself.
        m_lib.gSmCodigoEmpresa = 1;
        m_lib.GenerarRptError(m_session, m_company, false);
        const QString pdf = m_dir.filePath(QStringLiteral("errores.pdf"));
        m_lib.RptErrores.exportPdf(pdf);
        // QFile::copy() does not overwrite, so when several reports are made with the same target
        // path, the first one stays there.
        if (qEnvironmentVariableIsSet("QV_KEEP_REPORT_PDF")) // to look at the pages
            QFile::copy(pdf, qEnvironmentVariable("QV_KEEP_REPORT_PDF"));
        return pdfPageTexts(pdf);
    }

    static test::DemoDatabase* demo;
    // Declared before the other instance members, so neutral separators are in force while those
    // are built and until they are destroyed.
    ScopedFormatSettings m_formats{TFormatSettings::Neutral()};
    QTemporaryDir m_dir;
    SDCOMConnection m_server;
    int32_t m_session = 0;
    SClientDataSet m_company{QStringLiteral("QryGnEmpre")};
    SDatabase m_db;
    TDtmGnLibre m_lib;
    int m_previews = 0;
};

test::DemoDatabase* ErrorReportBindingTest::demo = nullptr;

TEST_F(ErrorReportBindingTest, PrintsTheLinesInMemoryThenTheStoredOnesUnderTheCompany) {
    storeLines({QStringLiteral("<b>7</b>  guardada uno"), QStringLiteral("guardada dos"),
                QStringLiteral("guardada tres")});
    // The number given apart from the text is printed in front of it, as "12 en memoria uno".
    // These lines are added last but must be printed first.
    m_lib.GrabarLogCli(Variant(12), QStringLiteral("en memoria uno"));
    m_lib.GrabarLogQ2Cli(QStringLiteral("<script>alert(1)</script> y <i>cursiva</i>"));
    m_lib.GrabarLogQ2Cli(QStringLiteral("en memoria tres"));

    const QStringList pages = reportPages();
    EXPECT_EQ(m_previews, 1);
    ASSERT_EQ(pages.size(), 1);
    // The bold tags around the 7 disappear, while the script and italic tags of the in-memory line
    // are printed as plain characters: the report must not interpret markup found in a message.
    expectInOrder(pages[0],
                  {kCompanyName, QStringLiteral("NIT: 900412783-1"),
                   QStringLiteral("Reporte de Errores"), QStringLiteral("12 en memoria uno"),
                   QStringLiteral("<script>alert(1)</script> y <i>cursiva</i>"),
                   QStringLiteral("en memoria tres"), QStringLiteral("7 guardada uno"),
                   QStringLiteral("guardada dos"), QStringLiteral("guardada tres"),
                   QStringLiteral("PelmaR: QVorpane"), QStringLiteral("Usuario: ANA")});
    EXPECT_FALSE(pages[0].contains(QStringLiteral("<b>")));

    // Shading restarts with the stored list: first and third of each.
    QList<bool> shaded;
    for (const ErrorReportBandPiece& band : m_lib.RptErrores.pages().at(0).bands)
        shaded.append(band.shaded);
    // Six bands, three from each list. Without the restart, the fourth would be false and the
    // sequence would simply go on alternating.
    EXPECT_EQ(shaded, (QList<bool>{true, false, true, true, false, true}));
    EXPECT_FALSE(m_lib.RptErrores.pages().at(0).logoRect.isEmpty());

    // Looks at the parameters the report's query was left with: the company as a 16-bit integer,
    // this session's number, and a null program, so that the program does not narrow the query.
    const TParams& asked = m_lib.QryGnDloge.Params();
    EXPECT_EQ(asked.ParamByName(QStringLiteral("PSM_COD_EMPR")).Value().type(), VarType::Int16);
    EXPECT_EQ(asked.ParamByName(QStringLiteral("PIN_RMT_LOGP")).AsInteger(), m_session);
    EXPECT_TRUE(asked.ParamByName(QStringLiteral("PST_COD_PROG")).IsNull());
}

TEST_F(ErrorReportBindingTest, TheTitleLineFollowsTheTitleSetting) {
    struct Row {
        const char* name;
        QString setting;
        QString printed; ///< empty: neither title appears
    };
    // One blank and an empty setting are different cases: the blank selects the built-in "Reporte
    // Errores", the empty one prints no title at all.
    const Row rows[] = {
        {"as the process form sets it", QStringLiteral("Reporte de Errores"),
         QStringLiteral("Reporte de Errores")},
        {"one blank", QStringLiteral(" "), QStringLiteral("Reporte Errores")},
        {"empty", QString(), QString()},
        {"any other text", QStringLiteral("Errores de la interfaz"),
         QStringLiteral("Errores de la interfaz")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        m_lib.gStTituloRpt = row.setting;
        const QStringList pages = reportPages();
        // No lines were stored here, so this also shows that an empty report still yields one
        // page.
        ASSERT_EQ(pages.size(), 1);
        if (row.printed.isEmpty()) {
            // Both "Reporte de Errores" and "Reporte Errores" contain this word, so one check
            // rules out either title.
            EXPECT_FALSE(pages[0].contains(QStringLiteral("Reporte")));
            continue;
        }
        expectInOrder(pages[0], {QStringLiteral("NIT: "), row.printed});
    }
}

TEST_F(ErrorReportBindingTest, CopiedErrorsAreCutAt1024Characters) {
    // Each word takes six characters with its blank, so 250 words make exactly 1,500. A cut at
    // 1,024 keeps 170 words (1,020 characters) and four more, "e017" of "e0171". That is why the
    // test looks for "e0170 e017" and rejects "e0171".
    QString longLine; // "e0001 e0002 ...": 1,500 characters
    for (int word = 1; longLine.size() < 1500; ++word)
        longLine += QStringLiteral("e%1 ").arg(word, 4, 10, QLatin1Char('0'));
    longLine.truncate(1500);
    TClientDataSet packet;
    packet.FieldDefs().Add(QStringLiteral("TEX_EROR"), ftMemo);
    packet.CreateDataSet();
    for (const QString& text : {QStringLiteral("copiada corta"), longLine}) {
        packet.Append();
        packet.FieldByName(QStringLiteral("TEX_EROR")).SetAsString(text);
        packet.Post();
    }
    m_lib.InicLog();
    m_lib.CopiarErrores(packet.SaveToString());
    ASSERT_EQ(m_lib.CdsRptErrores.RecordCount(), 2);

    const QString text = reportPages().join(QLatin1Char('\n'));
    expectInOrder(text, {QStringLiteral("copiada corta"), QStringLiteral("e0001"),
                         QStringLiteral("e0170 e017")});
    EXPECT_FALSE(text.contains(QStringLiteral("e0171"))); // character 1,025 on

    // The first text is no packet at all; the second is well formed but has only a field named
    // OTRO. Both must throw before any row is added, so the count stays at 2.
    for (const QString& wrong :
         {QStringLiteral("<no es un paquete>"),
          QStringLiteral("<?xml version=\"1.0\"?><DATAPACKET Version=\"2.0\">"
                         "<METADATA><FIELDS><FIELD attrname=\"OTRO\" "
                         "fieldtype=\"string\" WIDTH=\"10\"/></FIELDS>"
                         "</METADATA><ROWDATA><ROW OTRO=\"x\"/></ROWDATA>"
                         "</DATAPACKET>")}) {
        EXPECT_THROW(m_lib.CopiarErrores(wrong), Exception);
        EXPECT_EQ(m_lib.CdsRptErrores.RecordCount(), 2); // nothing appended
    }
}

TEST_F(ErrorReportBindingTest, ManyLinesRunOverPagesThatEachCarryHeaderAndFooter) {
    // Enough lines to need at least three pages, so there is a page that is neither first nor
    // last.
    storeLines(test::numberedLines(QStringLiteral("Guardada"), 140));
    m_lib.GrabarLogQ2Cli(QStringLiteral("La primera línea está en memoria"));
    const QStringList pages = reportPages();
    ASSERT_GE(pages.size(), 3);
    for (int i = 0; i < pages.size(); ++i) {
        SCOPED_TRACE(i + 1);
        expectInOrder(pages[i], {kCompanyName, QStringLiteral("NIT: 900412783-1")});
        // These parts are only searched for, not put in order, because their place in the
        // extracted text is not what this test is about.
        for (const QString& part :
             {QStringLiteral("Página: %1").arg(i + 1), QStringLiteral("Reporte de Errores"),
              QStringLiteral("Fecha: "), QStringLiteral("Hora: "),
              QStringLiteral("PelmaR: QVorpane"), QStringLiteral("Usuario: ANA")})
            EXPECT_TRUE(pages[i].contains(part)) << part.toStdString();
    }
    // Joining the pages checks the order across page breaks. The colon keeps "Guardada 1:" from
    // matching "Guardada 10:" or "Guardada 140:".
    expectInOrder(pages.join(QLatin1Char('\n')),
                  {QStringLiteral("La primera línea está en memoria"),
                   QStringLiteral("Guardada 1:"), QStringLiteral("Guardada 70:"),
                   QStringLiteral("Guardada 140:")});
}

TEST_F(ErrorReportBindingTest, ASecondReportIsPreparedAfresh) {
    storeLines(test::numberedLines(QStringLiteral("Guardada"), 60));
    const QStringList first = reportPages();
    const QStringList second = reportPages();
    EXPECT_EQ(m_previews, 2);
    EXPECT_EQ(first.size(), second.size());
    // If the second report had kept the first one's lines, the last line would appear twice. The
    // equal page count above guards against leftover pages.
    EXPECT_EQ(second.join(QString()).count(QStringLiteral("Guardada 60:")), 1);
}

// Neutral settings with the two separators exchanged: 19715310.00 is written 19.715.310,00.
TFormatSettings colombian() {
    TFormatSettings fs = TFormatSettings::Neutral();
    fs.ThousandSeparator = QLatin1Char('.');
    fs.DecimalSeparator = QLatin1Char(',');
    return fs;
}

// The server writes amounts plainly; the report shows them with the locale's separators.
TEST_F(ErrorReportBindingTest, AmountsArePrintedAsTheGridWritesThem) {
    // Overrides the fixture's neutral settings until the end of this test.
    ScopedFormatSettings formats(colombian());
    storeLines({QStringLiteral("<b>901</b>  Documento 901 del 31/01/2024: no cuadra (débitos "
                               "19715310.00, créditos 19714310.00, diferencia 1000.00).")});
    const QString printed = QStringLiteral("Documento 901 del 31/01/2024: no cuadra (débitos "
                                           "19.715.310,00, créditos 19.714.310,00, diferencia "
                                           "1.000,00).");
    const QStringList pages = reportPages();
    ASSERT_EQ(pages.size(), 1);
    // A long line is wrapped in the PDF and comes back with line breaks, so these are turned into
    // blanks before the sentence is searched for.
    EXPECT_TRUE(QString(pages[0]).replace(QLatin1Char('\n'), QLatin1Char(' ')).contains(printed))
        << pages[0].toStdString();
    // The same line without the PDF step: the tags are gone, but both blanks after 901 are kept.
    EXPECT_EQ(m_lib.LineasRptError(m_session, m_company),
              QStringList({QStringLiteral("901  ") + printed}));
}

TEST(ErrorReportAmounts, AmountsTakeTheGridsSeparatorsOtherNumbersStay) {
    struct Row {
        const char* name;
        QString line, neutral, spanish; // empty: unchanged
    };
    const Row rows[] = {
        {"an unbalanced document",
         QStringLiteral("no cuadra (débitos 19715310.00, créditos 19714310.00, diferencia "
                        "1000.00)."),
         QStringLiteral("no cuadra (débitos 19,715,310.00, créditos 19,714,310.00, diferencia "
                        "1,000.00)."),
         QStringLiteral("no cuadra (débitos 19.715.310,00, créditos 19.714.310,00, diferencia "
                        "1.000,00).")},
        {"small and negative amounts", QStringLiteral("-2500.50 y 0.02"),
         QStringLiteral("-2,500.50 y 0.02"), QStringLiteral("-2.500,50 y 0,02")},
        {"dates, accounts and file names",
         QStringLiteral("Documento 903 del 31/01/2024, línea 1: la cuenta 51050601 exige centro "
                        "de costo; SAPCAB_1_20240131_7.txt"),
         {},
         {}},
        {"addresses and numbers of other decimals",
         QStringLiteral("servidor 10.20.30.40, versión 1.0, 12.345, 7.5"),
         {},
         {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        {
            // The inner block ends the neutral settings before the Colombian ones are put in
            // place.
            ScopedFormatSettings formats(TFormatSettings::Neutral());
            EXPECT_EQ(WithGridAmounts(row.line), row.neutral.isEmpty() ? row.line : row.neutral);
        }
        ScopedFormatSettings formats(colombian());
        EXPECT_EQ(WithGridAmounts(row.line), row.spanish.isEmpty() ? row.line : row.spanish);
    }
}

TEST_F(ErrorReportBindingTest, AProviderRefusalReachesTheCallerAndNothingIsShown) {
    // GenerarRptError() is called directly, because reportPages() would set the company back to 1.
    m_lib.gSmCodigoEmpresa = 3; // not one of ANA's companies
    EXPECT_THROW(m_lib.GenerarRptError(m_session, m_company, false), Exception);
    EXPECT_EQ(m_previews, 0);
}

TEST(ErrorReportVariables, SuppliedByExactNameOthersLeftAlone) {
    TDtmGnLibre lib;
    lib.gStCodUsua = QStringLiteral("ANA");
    lib.gStCodProg = QStringLiteral("QVorpane");
    lib.gStRptDefinicion = QStringLiteral("Enero");
    struct Row {
        const char* name;
        QString title;
        Variant expected;
    };
    // A number none of the variables would supply. If it is still there after the call, the name
    // was not recognised and the value was left alone.
    const Variant untouched = Variant(42);
    // Names must match in case too: "gstcodusua" is left alone. For the title, one blank becomes
    // the default text, two blanks are passed on unchanged, and an empty title gives an empty
    // string rather than no value.
    const Row rows[] = {
        {"gStCodUsua", QString(), Variant("ANA")},
        {"gStNomProg", QString(), Variant("QVorpane")},
        {"gStRptDefinicion", QString(), Variant("Enero")},
        {"gStTituloReporte", QStringLiteral(" "), Variant("Reporte Errores")},
        {"gStTituloReporte", QStringLiteral("  "), Variant("  ")},
        {"gStTituloReporte", QString(), Variant("")},
        {"gstcodusua", QString(), untouched},
        {"gStDateFormat", QString(), untouched},
        {"gSmCodEmpr", QString(), untouched},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        lib.gStTituloRpt = row.title;
        Variant value = untouched;
        lib.RptErroresGetValue(QString::fromLatin1(row.name), value);
        // The type is compared as well as the text, since an empty string and a variant without a
        // value could both read as empty text.
        EXPECT_EQ(value.type(), row.expected.type());
        EXPECT_EQ(VarToStr(value), VarToStr(row.expected));
    }
}

} // namespace
} // namespace qv
