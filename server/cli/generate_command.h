#pragma once

#include <iosfwd>
#include <string>

namespace qv::server {

class Connection;

/// @brief What `qvorpane-server generate` was asked for.
struct GenerateCommand {
    std::string databasePath; ///< the database the run's server opens
    int company = 0;
    std::string processDate; ///< as stored: "YYYY-MM-DD 00:00:00"
    std::string sapUser;
    std::string user;       ///< the user the run is recorded under; must have the company
    bool checkOnly = false; ///< the checks only: no file is written or delivered
    bool replace = false;   ///< generate again a company and date delivered before
    std::string deliverTo;  ///< empty: the company's public folder (GN_PAKAC.ARC_PHAT)
    std::string reportPdf;  ///< where to write the error report as PDF; empty: none
};

/// @brief The program that writes the error report as PDF (Qt's, kept out of the server):
/// beside this executable (the build), else kReportPdfInstalled; empty when neither exists.
std::string ReportPdfProgram();

/// @brief Where the libqvorpane package installs it.
inline constexpr const char* kReportPdfInstalled = "/usr/lib/qvorpane/qvorpane-report-pdf";

/// @brief Runs the generation of the process form without a desktop: the same checks (the
/// SAP user, the user's right to the company, the delivery folder), the same question for a
/// company and date delivered before (answered by `replace`), the same generation, journal
/// and session number, and the delivery of the pair into the folder as the form delivers it.
///
/// Prints a progress bar to `err` when it is a terminal (`progressBar`), then one summary
/// line to `out` ("generación: resultado 0, 12 documentos, ..."), the delivered files, and
/// the error lines of the rejected documents as text; with `reportPdf`, the error report as
/// the form prints it, written by ReportPdfProgram(). SIGINT and SIGTERM cancel the run:
/// it ends as an interrupted run in the journal and leaves no temporary file.
/// Returns the run's result as the exit code: 0 all passed, 1 some documents left out, 2
/// nothing generated or delivered, or the report asked for not written (the reason on `err`).
/// `db` is the database the command line opened (the checks before the run read it).
int RunGenerateCommand(const GenerateCommand& command, Connection& db, std::ostream& out,
                       std::ostream& err, bool progressBar);

} // namespace qv::server
