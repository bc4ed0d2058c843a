/*
 * Gives the report tests a Qt application, a fixed sample report and a comparison with golden text
 * files. The application comes from a global test environment that is registered during static
 * initialisation, so no main has to create it. joinedPageTexts turns a layout into one text;
 * expectMatchesGolden checks the font, then compares such a text with the stored file or rewrites
 * that file.
 */
#include "errorreport_testsupport.h"

#include "platform/datetime.h"
#include "report/errorreporttext.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFontInfo>
#include <QPainter>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

namespace qv::test {
namespace {

// One QApplication for the whole run, on the offscreen platform and a fixed locale, so that
// no test depends on the machine's display or language.
class QtApplicationEnvironment : public testing::Environment {
  public:
    void SetUp() override {
        // The variables must be set before the QApplication is built, because it picks its
        // platform plugin while being constructed.
        qputenv("QT_QPA_PLATFORM", "offscreen");
        qputenv("LANG", "C.UTF-8");
        qputenv("LC_ALL", "C.UTF-8");
        m_app = std::make_unique<QApplication>(m_argc, m_argv);
    }
    void TearDown() override { m_app.reset(); }

  private:
    // QApplication keeps referring to argc and argv, so they must live as long as it does. Being
    // declared before m_app, they are destroyed after it.
    int m_argc = 1;
    char m_name[20] = "errorreport_test";
    char* m_argv[2] = {m_name, nullptr};
    std::unique_ptr<QApplication> m_app;
};

// GoogleTest takes ownership of the environment, so nothing here may delete it. The variable
// exists for the side effect of its initialiser.
[[maybe_unused]] testing::Environment* const kQtEnvironment =
    testing::AddGlobalTestEnvironment(new QtApplicationEnvironment);

QImage sampleLogo() {
    QImage logo(240, 150, QImage::Format_ARGB32);
    // A new QImage has undefined pixels, so it is cleared before drawing.
    logo.fill(Qt::transparent);
    QPainter painter(&logo);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(QColor(0, 82, 147));
    painter.setPen(Qt::NoPen);
    painter.drawEllipse(QRectF(20, 10, 130, 130));
    painter.setBrush(QColor(242, 169, 0));
    painter.drawRect(QRectF(110, 50, 110, 60));
    return logo;
}

// Liberation Sans has Arial's character widths, so lines break at the same places with either
// font.
bool isMetricCompatibleWithArial(const QString& family) {
    return family == QStringLiteral("Arial") || family == QStringLiteral("Liberation Sans");
}

// A file that cannot be opened gives the same empty text as an empty file; the caller treats both
// as missing.
QString readFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll());
}

void writeFile(const QString& path, const QString& text) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    file.write(text.toUtf8());
}

// A line diff from the longest common subsequence; golden files are a few hundred lines.
QString lineDiff(const QStringList& expected, const QStringList& actual) {
    const auto n = expected.size();
    const auto m = actual.size();
    // common[i][j] is the length of the longest common subsequence of expected from i on and
    // actual from j on. The extra row and column stay 0 and start the recurrence, which therefore
    // fills from the end.
    std::vector<std::vector<int>> common(n + 1, std::vector<int>(m + 1, 0));
    for (auto i = n - 1; i >= 0; --i)
        for (auto j = m - 1; j >= 0; --j)
            common[i][j] = expected[i] == actual[j] ? common[i + 1][j + 1] + 1
                                                    : std::max(common[i + 1][j], common[i][j + 1]);
    QString diff;
    qsizetype i = 0;
    qsizetype j = 0;
    // Ties go to the removal, so a changed line prints its old text first: a, b against a, c gives
    // "-2 | b" and then "+2 | c".
    while (i < n || j < m) {
        if (i < n && j < m && expected[i] == actual[j]) {
            ++i;
            ++j;
        } else if (i < n && (j == m || common[i + 1][j] >= common[i][j + 1])) {
            diff += QStringLiteral("-%1 | %2\n").arg(i + 1).arg(expected[i]);
            ++i;
        } else {
            diff += QStringLiteral("+%1 | %2\n").arg(j + 1).arg(actual[j]);
            ++j;
        }
    }
    return diff;
}

} // namespace

ErrorReportData sampleReport() {
    ErrorReportData data;
    data.logo = sampleLogo();
    data.companyName = QStringLiteral("Distribuidora Andina del Norte S.A.S.");
    data.taxId = QStringLiteral("900.123.456-7");
    data.title = QStringLiteral("Reporte de Errores");
    data.definition = QStringLiteral("Generación de la interfaz de nómina, enero de 2024");
    data.programCode = QStringLiteral("QVorpane");
    data.userCode = QStringLiteral("ANA");
    // A fixed time instead of the clock keeps the texts equal from run to run.
    data.preparedAt = ComposeDateTime(EncodeDate(2024, 2, 5), EncodeTime(14, 7, 9, 0));
    return data;
}

QStringList numberedLines(const QString& prefix, int count) {
    QStringList lines;
    for (int i = 1; i <= count; ++i)
        lines.append(QStringLiteral("<b>%1</b>  %2 %1: el empleado no tiene centro de costo")
                         .arg(i)
                         .arg(prefix));
    return lines;
}

QString joinedPageTexts(const ErrorReportLayout& layout) {
    QString text;
    const auto pages = layout.pageTexts();
    for (qsizetype p = 0; p < pages.size(); ++p) {
        text += QStringLiteral("--- page %1 ---\n").arg(p + 1);
        for (const auto& line : pages[p])
            text += line + QLatin1Char('\n');
    }
    return text;
}

void expectMatchesGolden(const QString& name, const QString& actual) {
    const QString family =
        QFontInfo(errorReportFont(ErrorReportFontSize::Large, false, false)).family();
    ASSERT_TRUE(isMetricCompatibleWithArial(family))
        << "\"Arial\" resolves to " << family.toStdString()
        << "; the golden texts need Arial or Liberation Sans (fonts-liberation)";

    const QString path = QStringLiteral(QV_GOLDEN_DIR "/%1.txt").arg(name);
    // This comes after the font check, so golden files cannot be written with an unsuitable font.
    // Nothing is compared in this mode.
    if (qEnvironmentVariable("QV_UPDATE_GOLDEN") == QStringLiteral("1")) {
        writeFile(path, actual);
        return;
    }
    const QString expected = readFile(path);
    ASSERT_FALSE(expected.isEmpty())
        << path.toStdString() << " is missing; run with QV_UPDATE_GOLDEN=1 to write it";
    if (expected == actual)
        return;
    ADD_FAILURE() << "page texts differ from " << path.toStdString() << " (- golden, + actual):\n"
                  << lineDiff(expected.split(QLatin1Char('\n')), actual.split(QLatin1Char('\n')))
                         .toStdString();
}

} // namespace qv::test
