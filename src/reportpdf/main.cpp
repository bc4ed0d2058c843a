// Writes the error report of one generation run as a PDF file, as the process form's error
// report shows it: the company's header and logo, then the run's stored error lines.
// Usage: qvorpane-report-pdf --user CODE --program CODE --out FILE < report
// The report comes on standard input from the program that read the database, as items of
// a length in bytes on a line followed by the bytes: the company's name, its tax id, its
// logo (an image, or nothing), then each stored error line in order.
// Exit code 0 when written, 1 when it could not be, 2 for a wrong command line.
#include "platform/datetime.h"
#include "platform/error.h"
#include "report/errorreportbinding.h"
#include "report/errorreportlayout.h"

#include <QGuiApplication>
#include <QImage>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <iterator>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <unistd.h>

namespace {

// The next item of `input` from `at`; nothing at the end of the input.
std::optional<std::string> nextItem(const std::string& input, size_t& at) {
    if (at == input.size())
        return std::nullopt;
    const size_t newline = input.find('\n', at);
    if (newline == std::string::npos || newline == at || newline - at > 12)
        throw std::runtime_error("the report's input is not a list of items");
    size_t length = 0;
    for (size_t i = at; i < newline; ++i) {
        if (input[i] < '0' || input[i] > '9')
            throw std::runtime_error("the report's input is not a list of items");
        length = length * 10 + static_cast<size_t>(input[i] - '0');
    }
    if (length > input.size() - newline - 1)
        throw std::runtime_error("the report's input ends inside an item");
    at = newline + 1 + length;
    return input.substr(newline + 1, length);
}

qv::ErrorReportData readReport(std::istream& in) {
    const std::string input{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    size_t at = 0;
    const auto name = nextItem(input, at);
    const auto taxId = nextItem(input, at);
    const auto logo = nextItem(input, at);
    if (!logo)
        throw std::runtime_error("the report's input lacks the company's header");
    qv::ErrorReportData data;
    data.companyName = QString::fromStdString(*name);
    data.taxId = QString::fromStdString(*taxId);
    if (!logo->empty())
        data.logo = QImage::fromData(reinterpret_cast<const uchar*>(logo->data()),
                                     static_cast<int>(logo->size()));
    while (const auto line = nextItem(input, at))
        data.storedLines << qv::WithGridAmounts(QString::fromStdString(*line));
    data.title = QStringLiteral("Reporte de Errores"); // the process form's title
    return data;
}

// Qt wants a runtime folder of the user's own and warns on standard error without one: in
// a cron job or a service without a login session there is none, and the warning would end
// up in every mail of a scheduled run. A private one lives as long as the program.
class RuntimeFolder {
  public:
    RuntimeFolder() {
        if (!qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR"))
            return;
        const char* temporary = std::getenv("TMPDIR");
        std::string pattern = std::string(temporary && *temporary ? temporary : "/tmp") +
                              "/qvorpane-report-pdf-XXXXXX";
        if (!::mkdtemp(pattern.data())) // mode 0700, as Qt demands
            return;
        m_path = pattern;
        qputenv("XDG_RUNTIME_DIR", m_path.c_str());
    }
    ~RuntimeFolder() {
        if (m_path.empty())
            return;
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    RuntimeFolder(const RuntimeFolder&) = delete;
    RuntimeFolder& operator=(const RuntimeFolder&) = delete;

  private:
    std::string m_path;
};

} // namespace

int main(int argc, char** argv) {
    std::map<std::string, std::string> options;
    for (int i = 1; i + 1 < argc; i += 2)
        options[argv[i]] = argv[i + 1];
    for (const char* name : {"--user", "--program", "--out"})
        if (options[name].empty() || argc != 7) {
            std::cerr << "usage: qvorpane-report-pdf --user CODE --program CODE --out FILE "
                         "< report\n";
            return 2;
        }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen"); // no display needed: it only paints a file
    const RuntimeFolder runtimeFolder;
    QGuiApplication application(argc, argv);
    try {
        qv::ErrorReportData data = readReport(std::cin);
        data.userCode = QString::fromStdString(options["--user"]);
        data.programCode = QString::fromStdString(options["--program"]);
        data.preparedAt = qv::Now();
        qv::ErrorReportLayout layout;
        layout.prepare(data);
        layout.exportPdf(QString::fromStdString(options["--out"]));
    } catch (const std::exception& failure) {
        std::cerr << "qvorpane-report-pdf: " << failure.what() << '\n';
        return 1;
    }
    return 0;
}
