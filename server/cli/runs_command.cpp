#include "cli/runs_command.h"

#include "base/option_text.h"
#include "base/server_log.h"
#include "cli/arguments.h"
#include "context/run_history.h"
#include "core/timestamptext.h"
#include "core/utf8text.h"
#include "db/company_option.h"
#include "generation/sap_format.h"

#include <algorithm>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

namespace qv::server {
namespace {

// Falls back to the stored text when it does not parse, so an odd date still shows up in the
// table.
std::string shownDate(const std::string& stored) {
    const auto date = ParseTimestamp(stored);
    return date ? SpanishDate(*date) : stored;
}

// The member pointer picks the total, so one function serves five columns. A run without totals
// shows "-", which keeps it apart from a run that counted 0.
std::string shownOptional(const std::optional<RunTotals>& totals, int64_t RunTotals::*field,
                          bool cents) {
    if (!totals)
        return "-";
    const int64_t value = (*totals).*field;
    return cents ? FormatCents(value) : std::to_string(value);
}

std::string shownDelivery(const RunEntry& run) {
    if (run.check)
        return "-";
    if (!run.delivery)
        return run.files.empty() ? "-" : "pendiente";
    switch (*run.delivery) {
    case run::DeliveryState::Delivered:
        return "entregada";
    case run::DeliveryState::OnServer:
        return "en-servidor";
    case run::DeliveryState::NotDelivered:
        break;
    }
    return "no-entregada";
}

// Where the pair went, or why it did not, on a line of its own below the files.
void printDeliveryLine(const RunEntry& run, std::ostream& out) {
    if (!run.delivery)
        return;
    if (*run.delivery == run::DeliveryState::Delivered)
        out << "    entregada en " << LogText(run.deliveryFolder) << " el " << run.deliveredAt
            << " por " << run.deliveredBy;
    else if (*run.delivery == run::DeliveryState::OnServer)
        out << "    dejada en el servidor para la transferencia, informada el " << run.deliveredAt
            << " por " << run.deliveredBy;
    else
        out << "    no entregada, informada el " << run.deliveredAt << " por " << run.deliveredBy;
    if (!run.deliveryReason.empty())
        out << ": " << LogText(run.deliveryReason);
    out << '\n';
}

} // namespace

// One line per run, the columns aligned (in characters); the files and their SHA-256 on lines
// of their own below it. The SAP user is the client's text: shown escaped as the log shows
// it, so that it can neither start a line of its own nor send the terminal its controls.
int RunRunsCommand(const Arguments& arguments, std::ostream& out) {
    auto db = OpenExistingDatabase(arguments.required("db"));
    std::optional<int> company;
    if (const std::string text = arguments.optional("company"); !text.empty()) {
        company = CompanyCodeOf(text);
        if (!company)
            throw UsageError{CompanyCodeText(text)};
    }
    std::optional<std::string> date;
    if (const std::string text = arguments.optional("date"); !text.empty())
        date = StoredDateOf(text);
    const std::vector<RunEntry> runs = FindRuns(*db, company, date);
    if (runs.empty()) {
        out << "no hay corridas registradas\n";
        return 0;
    }
    std::vector<std::vector<std::string>> table = {
        {"empresa", "fecha de proceso", "sesión", "usuario", "usuario SAP", "tipo", "inicio", "fin",
         "resultado", "documentos", "líneas", "rechazados", "débitos", "créditos", "entrega"}};
    for (const RunEntry& run : runs)
        table.push_back(
            {std::to_string(run.company), shownDate(run.processDate), std::to_string(run.session),
             run.user, LogText(run.sapUser), run.check ? "validación" : "generación", run.started,
             run.ended, std::to_string(run.result),
             shownOptional(run.totals, &RunTotals::documents, false),
             shownOptional(run.totals, &RunTotals::lines, false),
             shownOptional(run.totals, &RunTotals::rejected, false),
             shownOptional(run.totals, &RunTotals::debitCents, true),
             shownOptional(run.totals, &RunTotals::creditCents, true), shownDelivery(run)});
    // Every cell comes from the database; the SAP user is also escaped as the log shows it.
    for (auto& row : table)
        for (std::string& cell : row)
            cell = TerminalSafe(cell);
    std::vector<size_t> widths(table[0].size(), 0);
    for (const auto& row : table)
        for (size_t c = 0; c < row.size(); ++c)
            widths[c] = std::max(widths[c], Utf8CharacterCount(row[c]));
    const auto print = [&](const std::vector<std::string>& row) {
        std::string line;
        for (size_t c = 0; c < row.size(); ++c) {
            line += row[c];
            if (c + 1 < row.size())
                line += std::string(widths[c] - Utf8CharacterCount(row[c]) + 2, ' ');
        }
        out << line << '\n';
    };
    print(table[0]);
    for (size_t r = 0; r < runs.size(); ++r) {
        print(table[r + 1]);
        for (const RunFile& file : runs[r].files)
            out << "    " << TerminalSafe(file.name) << "  sha256 " << TerminalSafe(file.sha256)
                << '\n';
        printDeliveryLine(runs[r], out);
    }
    return 0;
}

} // namespace qv::server
