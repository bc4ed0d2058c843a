// Writes the error report of one generation run as a PDF file, as the process form's error
// report shows it: the company's header and logo, then the run's stored error lines.
// Usage: qvorpane-report-pdf --db FILE --company N --session S --user CODE --program CODE
//            --out FILE
// Exit code 0 when written, 1 when it could not be, 2 for a wrong command line.
#include "platform/datetime.h"
#include "platform/error.h"
#include "report/errorreportbinding.h"
#include "report/errorreportlayout.h"

#include <QGuiApplication>
#include <QImage>
#include <cstdlib>
#include <iostream>
#include <map>
#include <memory>
#include <sqlite3.h>
#include <string>

namespace {

struct Closer {
    void operator()(sqlite3* db) const { sqlite3_close(db); }
    void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using Database = std::unique_ptr<sqlite3, Closer>;
using Statement = std::unique_ptr<sqlite3_stmt, Closer>;

Statement prepare(sqlite3* db, const char* sql) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) != SQLITE_OK)
        throw std::runtime_error(sqlite3_errmsg(db));
    return Statement(statement);
}

QString textColumn(sqlite3_stmt* statement, int column) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
    return text ? QString::fromUtf8(text) : QString();
}

qv::ErrorReportData readReport(const std::string& path, int company, int session) {
    sqlite3* raw = nullptr;
    const int opened = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr);
    Database db(raw);
    if (opened != SQLITE_OK)
        throw std::runtime_error("cannot open " + path + ": " + sqlite3_errmsg(raw));
    sqlite3_busy_timeout(raw, 10000);
    qv::ErrorReportData data;
    Statement header =
        prepare(raw, "SELECT NOM_EMPR, NIT_EMPR, BMP_REPO FROM GN_EMPRE WHERE COD_EMPR = ?1");
    sqlite3_bind_int(header.get(), 1, company);
    if (sqlite3_step(header.get()) != SQLITE_ROW)
        throw std::runtime_error("company " + std::to_string(company) + " does not exist");
    data.companyName = textColumn(header.get(), 0);
    data.taxId = textColumn(header.get(), 1);
    if (const void* logo = sqlite3_column_blob(header.get(), 2))
        data.logo = QImage::fromData(static_cast<const uchar*>(logo),
                                     sqlite3_column_bytes(header.get(), 2));
    Statement lines = prepare(raw, "SELECT TXT_ERRO FROM GN_DLOGE WHERE COD_EMPR = ?1 AND "
                                   "RMT_LOGP = ?2 ORDER BY RMT_ERRO");
    sqlite3_bind_int(lines.get(), 1, company);
    sqlite3_bind_int(lines.get(), 2, session);
    int step = SQLITE_ROW;
    while ((step = sqlite3_step(lines.get())) == SQLITE_ROW)
        data.storedLines << qv::WithGridAmounts(textColumn(lines.get(), 0));
    if (step != SQLITE_DONE)
        throw std::runtime_error(sqlite3_errmsg(raw));
    data.title = QStringLiteral("Reporte de Errores"); // the process form's title
    return data;
}

} // namespace

int main(int argc, char** argv) {
    std::map<std::string, std::string> options;
    for (int i = 1; i + 1 < argc; i += 2)
        options[argv[i]] = argv[i + 1];
    for (const char* name : {"--db", "--company", "--session", "--user", "--program", "--out"})
        if (options[name].empty() || argc != 13) {
            std::cerr << "usage: qvorpane-report-pdf --db FILE --company N --session S --user "
                         "CODE --program CODE --out FILE\n";
            return 2;
        }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen"); // no display needed: it only paints a file
    QGuiApplication application(argc, argv);
    try {
        qv::ErrorReportData data =
            readReport(options["--db"], std::atoi(options["--company"].c_str()),
                       std::atoi(options["--session"].c_str()));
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
