/*
 * Runs one generation from the command line, inside a short-lived server context of its own. The
 * inputs, the user and the delivery folder are checked on the caller's connection first; then a
 * private work folder, a context and a session are opened, and the generator writes its pair there
 * while a callback watches for signals. The pair is delivered before the folder goes, and the
 * stored error lines are printed or handed to a separate report program. Refusals and failures
 * travel as exceptions up to RunGenerateCommand, which turns them into exit code 2.
 */
#include "cli/generate_command.h"

#include "auth/programs.h"
#include "auth/users.h"
#include "base/server_error.h"
#include "base/text.h"
#include "context/run_history.h"
#include "context/run_outputs.h"
#include "context/server_context.h"
#include "core/atomicfile.h"
#include "core/timestamptext.h"
#include "core/uniquefd.h"
#include "db/company_option.h"
#include "db/dialect.h"
#include "generation/run_journal.h"
#include "generation/sap_format.h"
#include "generation/sap_generator.h"
#include "run/rundelivery.h"
#include "run/workfolder.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace fs = std::filesystem;

namespace qv::server {
namespace {

// Compared with the generator's result, and also returned as the exit code when a delivery or the
// report fails.
constexpr int32_t kNothingGenerated = 2;

// The records of the company and date, as the process form asks for them.
constexpr const char* kFormQuery = "SELECT * \r\nFROM NM_SAPMC\r\nWHERE COD_EMPR = "
                                   ":P_COD_EMPR\r\n  AND FEC_PROC = :P_FEC_PROC\r\n";

// Where the peer of a call names the caller: this process, not a client.
constexpr const char* kPeer = "local:generate";

// The one thing the signal handler shares with the run: the handler stores it, and the call's
// cancel callback in generate() reads it.
std::atomic<bool> gStopAsked{false};

extern "C" void askToStop(int) {
    gStopAsked = true;
}

// SIGINT and SIGTERM cancel the run while it lives, instead of killing the process with the
// files half written.
class StopSignals {
  public:
    // The flag is cleared before the handlers go in, so a signal that arrives between the two
    // sigaction calls still counts. The zeroed action carries no SA_RESTART, so a blocking call
    // may return EINTR; the write and waitpid loops below retry for that reason.
    StopSignals() {
        gStopAsked = false;
        struct sigaction action {};
        action.sa_handler = askToStop;
        sigemptyset(&action.sa_mask);
        sigaction(SIGINT, &action, &m_savedInt);
        sigaction(SIGTERM, &action, &m_savedTerm);
    }
    // Puts back the handlers found at construction, also when an exception unwinds generate().
    ~StopSignals() {
        sigaction(SIGINT, &m_savedInt, nullptr);
        sigaction(SIGTERM, &m_savedTerm, nullptr);
    }

  private:
    struct sigaction m_savedInt {};
    struct sigaction m_savedTerm {};
};

// A failure before the run, with the text the form shows for it.
struct Refused {
    std::string reason;
};

// Where the pair goes: the folder given, else the company's public folder, checked as the
// form checks it.
run::DeliveryTarget deliveryTarget(Connection& db, const GenerateCommand& command) {
    // A folder given on the command line wins before GN_PAKAC is read, so it also serves a company
    // whose row asks for a transfer.
    if (!command.deliverTo.empty())
        return {true, run::CheckPublicFolder(command.deliverTo)};
    const auto row = QueryRow(db, "SELECT ARC_PHAT, USA_RFTP FROM GN_PAKAC WHERE COD_EMPR = ?1",
                              {int64_t{command.company}});
    // Stays empty when the company has no row, so that CheckDeliveryRow can tell a missing row
    // from one with empty fields.
    std::optional<run::DeliveryRow> stored;
    if (!row.empty())
        stored = run::DeliveryRow{TextOf(row[0]), TextOf(row[1])};
    run::DeliveryTarget target = run::CheckDeliveryRow(stored);
    // The form then leaves the files on the server for the transfer; here nothing would
    // fetch them.
    if (!target.fetch)
        throw Refused{"La empresa " + std::to_string(command.company) +
                      " recibe sus archivos por transferencia (USA_RFTP S): indique la "
                      "carpeta de entrega con --deliver-to."};
    return target;
}

// "29/02/2024 10:15" of a stored date-time.
std::string shownDateTime(const std::string& stored) {
    // A text that does not parse is shown just as it is stored.
    const auto value = ParseTimestamp(stored);
    if (!value)
        return stored;
    char time[8];
    std::snprintf(time, sizeof time, "%02d:%02d", value->hour, value->minute);
    return SpanishDate(*value) + " " + time;
}

// The run's files are in this process's own folder already: fetching them is naming them;
// the journal is written directly.
class LocalBackend final : public run::RunBackend {
  public:
    // Keeps references only: the context and the user must outlive the backend, as they do in
    // generate().
    LocalBackend(ServerContext& server, const UserRecord& user) : m_server(server), m_user(user) {}

    fs::path fetch(const std::string& serverPath, std::string&) override { return serverPath; }

    void record(const run::DeliveryFact& fact) override {
        auto db = m_server.pool().acquire();
        Transaction transaction(*db);
        // The lambda answers from the companies loaded with the user before the run, without
        // another query.
        RecordDelivery(*db, fact, m_user.code, [this](int company) {
            return std::find(m_user.companies.begin(), m_user.companies.end(), company) !=
                   m_user.companies.end();
        });
        transaction.commit();
    }

    // Must not throw: file errors go into the error code and database errors end in the catch.
    // Each file is removed before its output record is forgotten.
    void removeServerFiles(const run::GeneratedPair& pair) noexcept override {
        try {
            auto db = m_server.pool().acquire();
            for (const std::string* path : {&pair.header, &pair.items}) {
                std::error_code ec;
                fs::remove(*path, ec);
                ForgetOutput(*db, *path);
            }
        } catch (const std::exception&) {
            // the private folder goes with the command anyway
        }
    }

  private:
    ServerContext& m_server;
    const UserRecord& m_user;
};

// An unknown user and an inactive one get the same refusal. The record returned serves the whole
// run: the session is opened with it and the delivery is recorded under its code.
UserRecord requireUser(Connection& db, const GenerateCommand& command) {
    const auto user = FindUser(db, command.user);
    if (!user || !user->active)
        throw Refused{"El usuario " + CanonicalUserCode(command.user) +
                      " no existe o no está activo."};
    for (const int company : user->companies)
        if (company == command.company)
            return *user;
    throw Refused{"La empresa " + std::to_string(command.company) +
                  " no es una de las empresas del usuario " + user->code};
}

// The run's error lines as text: the report's bold document ids without their tags.
std::vector<std::string> errorLines(Connection& db, int company, int32_t session) {
    auto statement = db.prepare("SELECT TXT_ERRO FROM GN_DLOGE WHERE COD_EMPR = ?1 AND "
                                "RMT_LOGP = ?2 ORDER BY RMT_ERRO");
    BindAll(*statement, {int64_t{company}, int64_t{session}});
    std::vector<std::string> lines;
    while (statement->step()) {
        std::string line = TextOf(statement->column(0));
        // The search starts again from the front after each erase, so repeated tags go too:
        // "<b>123</b> sin cuenta" loses "<b>", then "</b>", and ends as "123 sin cuenta".
        for (const char* tag : {"<b>", "</b>"})
            for (size_t at; (at = line.find(tag)) != std::string::npos;)
                line.erase(at, std::char_traits<char>::length(tag));
        lines.push_back(line);
    }
    return lines;
}

// "[#########           ]  45%  450000/1000000", redrawn on one line.
class ProgressBar {
  public:
    ProgressBar(std::ostream& err, bool shown) : m_err(err), m_shown(shown) {}
    // Rows without a positive total are skipped, which also keeps the divisions below from
    // dividing by zero.
    void show(const ProgressRow& row) {
        if (!m_shown || row.total <= 0)
            return;
        m_last = row;
        constexpr int kWidth = 30;
        // Capped at the total, so the count of blanks can never turn negative. With 450000 of
        // 1000000, 450000 * 30 / 1000000 gives 13 marks and 17 blanks, and the percentage is 45.
        const int64_t done = std::min(row.done, row.total);
        const int filled = static_cast<int>(done * kWidth / row.total);
        m_err << "\r[" << std::string(filled, '#') << std::string(kWidth - filled, ' ') << "] "
              << (done * 100 / row.total) << "%  " << done << '/' << row.total << ' ' << std::flush;
        m_drawn = true;
    }
    // `complete`: every record was read, so the bar ends full.
    void end(bool complete) {
        // The last row shown may lie short of the total, since progress comes in steps; a complete
        // run draws once more with done equal to total. If no bar was ever drawn, nothing is
        // printed, not even the line break.
        if (m_drawn && complete && m_last.done < m_last.total) {
            ProgressRow full = m_last;
            full.done = full.total;
            show(full);
        }
        if (m_drawn)
            m_err << '\n';
        m_drawn = false;
    }

  private:
    std::ostream& m_err;
    bool m_shown;
    bool m_drawn = false;
    ProgressRow m_last;
};

// One item of the report program's input: its length in bytes on a line, then the bytes.
void appendItem(std::string& input, std::string_view bytes) {
    // The length comes first so that line breaks and the logo's binary bytes need no escaping:
    // "abc" becomes "3", a line break, then "abc".
    input += std::to_string(bytes.size());
    input += '\n';
    input += bytes;
}

// What the report shows, read here through whichever database the command opened: the
// company's name, tax id and logo, then the run's stored error lines in order.
std::string reportInput(Connection& db, int company, int32_t session) {
    // The items carry no names, so their order is the contract with the report program: name, tax
    // id, logo, then one item for each error line.
    std::string input;
    const auto header =
        QueryRow(db, "SELECT NOM_EMPR, NIT_EMPR, BMP_REPO FROM GN_EMPRE WHERE COD_EMPR = ?1",
                 {int64_t{company}});
    if (header.empty())
        throw Refused{"la empresa " + std::to_string(company) + " no existe"};
    appendItem(input, TextOf(header[0]));
    appendItem(input, TextOf(header[1]));
    // A company without a logo still gets an item, of length 0; without it the first error line
    // would stand in the logo's place.
    const auto* logo = std::get_if<Blob>(&header[2]);
    appendItem(input, logo ? std::string_view(logo->bytes) : std::string_view());
    // The same rows as errorLines reads, but the bold tags stay in for the report.
    auto lines = db.prepare("SELECT TXT_ERRO FROM GN_DLOGE WHERE COD_EMPR = ?1 AND "
                            "RMT_LOGP = ?2 ORDER BY RMT_ERRO");
    BindAll(*lines, {int64_t{company}, int64_t{session}});
    while (lines->step())
        appendItem(input, TextOf(lines->column(0)));
    return input;
}

// Runs the report program for the run, its input on standard input; the reason when it
// failed, empty when written.
std::string writeReportPdf(const GenerateCommand& command, Connection& db, const Session& session) {
    // Failures met here come back as text for the caller to print, while a missing company or a
    // database error still leaves as an exception.
    const std::string program = ReportPdfProgram();
    if (program.empty())
        return std::string("no está instalado ") + kReportPdfInstalled + " (paquete libqvorpane)";
    const std::string input = reportInput(db, command.company, session.id);
    // The whole input is written to a memory file before the program starts, so neither process
    // waits on the other as with a pipe. Close-on-exec applies to this descriptor; the duplicate
    // made on standard input stays open in the child.
    UniqueFd memory(::memfd_create("qvorpane-report", MFD_CLOEXEC));
    if (!memory.valid())
        return std::string("memfd_create: ") + std::strerror(errno);
    // A write may take only part of the data or be interrupted, so the loop goes on from the bytes
    // already written.
    for (size_t written = 0; written < input.size();) {
        const ssize_t n = ::write(memory.get(), input.data() + written, input.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return std::string("write: ") + std::strerror(errno);
        written += static_cast<size_t>(n);
    }
    ::lseek(memory.get(), 0, SEEK_SET);
    // argv points into these strings, so the vector must stay unchanged and alive until
    // posix_spawn returns. The program gets each word as it is, with no shell in between.
    std::vector<std::string> words = {program,         "--user", session.userCode, "--program",
                                      session.program, "--out",  command.reportPdf};
    std::vector<char*> argv;
    argv.reserve(words.size() + 1);
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, memory.get(), STDIN_FILENO);
    pid_t child = 0;
    // posix_spawn returns the error number itself, hence strerror(failed) instead of errno.
    const int failed =
        posix_spawn(&child, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (failed)
        return program + ": " + std::strerror(failed);
    int status = 0;
    // StopSignals is still in force here, so a signal can interrupt the wait; without the retry
    // the child would be left unreaped and its status unread.
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // A program ended by a signal counts as a failure, as does any exit code but 0.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return program + " no escribió el reporte";
    return {};
}

int generate(const GenerateCommand& command, Connection& opened, std::ostream& out,
             std::ostream& err, bool progressBar) {
    const auto oleDate = OleDateOfTimestamp(command.processDate);
    // Runs before the first query. The request built further down dereferences oleDate, so a date
    // that did not convert must not get past this call.
    run::CheckRunInputs(command.sapUser, oleDate.has_value());
    run::DeliveryTarget target;
    UserRecord user;
    std::string program;
    {
        Connection& db = opened;
        RequireCompany(db, command.company);
        user = requireUser(db, command);
        program = FindProgram(db, kGenerationProgram).value_or(kGenerationProgram);
        // A check-only run needs no folder and asks nothing about earlier runs; target then keeps
        // its default and is never used, because generated stays false.
        if (!command.checkOnly) {
            target = deliveryTarget(db, command);
            const auto last = LastDeliveredRun(db, command.company, command.processDate);
            if (last && !command.replace)
                throw Refused{run::RerunQuestion(
                                  SpanishDate(*ParseTimestamp(command.processDate)),
                                  command.company,
                                  {shownDateTime(last->deliveredAt), last->session, last->user}) +
                              " --replace la genera de nuevo."};
        }
    }

    // A run killed before it ended left its folder: its owner is gone, so it goes now.
    run::PrivateWorkFolder::RemoveAbandoned(fs::temp_directory_path(), "qvorpane-generate");
    // Declared before the server, so it is destroyed after it: the context is gone by the time the
    // folder goes. The pair must be delivered before this function returns.
    const run::PrivateWorkFolder work(fs::temp_directory_path(), "qvorpane-generate");
    ServerOptions options;
    options.databasePath = command.databasePath;
    options.outputFolder = work.path().string();
    ServerContext server(std::move(options));
    std::shared_ptr<const Session> session;
    std::string token;
    {
        // The inner block lets go of the connection before the generation starts.
        auto db = server.pool().acquire();
        auto started = server.sessions().open(*db, user, command.company, program,
                                              SessionKind::Program, kPeer);
        session = started.session;
        token = std::move(started.token);
    }
    // The run's session ends with the command, as the form's ends when it unloads.
    const struct SessionEnd {
        ServerContext& server;
        const std::string& token;
        // Runs during unwinding as well, so nothing may escape from it. The server and the token
        // it refers to are declared earlier and therefore outlive it.
        ~SessionEnd() {
            try {
                server.sessions().end(server.pool(), token);
            } catch (const std::exception&) {
                // it expires by itself
            }
        }
    } sessionEnd{server, token};
    ProgressBar bar(err, progressBar);
    SapGeneratorOptions generatorOptions;
    generatorOptions.onProgress = [&bar](const ProgressRow& row) { bar.show(row); };
    const Generator generator = MakeSapGenerator(generatorOptions);

    // Set only once the session and the generator exist; before this a signal keeps its earlier
    // effect. The handlers stay until generate() returns, so a signal during the delivery does not
    // kill the process between the two files.
    const StopSignals signals;
    CallContext call{server, session, kPeer, [&server] {
                         if (!gStopAsked)
                             return false;
                         server.markStopping(); // the run's end then names the stop
                         return true;
                     }};
    const GenerationRequest request{kFormQuery, *oleDate, command.sapUser, session->id,
                                    command.checkOnly};
    GenerationResult result = generator(call, request);
    // Totals are present only when the run read all its records; a run cut short leaves the bar
    // where it stopped.
    bar.end(result.totals.has_value());
    server.log().write("generate terminó result=" + std::to_string(result.result) +
                       " company=" + std::to_string(command.company) +
                       " session=" + std::to_string(session->id) + " user=" + session->userCode +
                       " peer=" + kPeer + ": " + LogText(result.text));

    run::RunDelivery delivery;
    // The output holds the summary text first, then the header's path and the items' path, so
    // fewer than three entries means there is no pair to deliver.
    const bool generated =
        !command.checkOnly && result.result != kNothingGenerated && result.output.size() >= 3;
    if (generated) {
        LocalBackend backend(server, user);
        delivery = run::DeliverRun(
            backend, target,
            {result.output[1], result.output[2], result.headerSha256, result.itemsSha256});
    }
    auto db = server.pool().acquire();
    // The run's progress rows have no reader once the bar has ended. This comes after the
    // delivery, whether or not that succeeded.
    Execute(*db, "DELETE FROM GN_RGPRO WHERE COD_EMPR = ?1 AND RMT_IPRO = ?2",
            {int64_t{command.company}, int64_t{session->id}});

    const bool delivered = delivery.state == run::DeliveryState::Delivered;
    // A pair that was generated but not delivered counts as nothing generated: result 0 or 1
    // becomes 2 when the delivery fails. Without a pair, as in a check-only run, the result passes
    // through unchanged.
    const int32_t exitCode = !generated || delivered ? result.result : kNothingGenerated;
    out << (command.checkOnly ? "validación" : "generación") << ": resultado " << result.result
        << ", " << (result.output.empty() ? result.text : result.output[0]) << " (sesión "
        << session->id << ")\n";
    for (const run::DeliveredFile& file : delivery.files)
        out << "entregado " << file.path.string() << '\n';
    for (const fs::path& file : delivery.retired)
        out << "reemplazado " << file.string() << '\n';
    const std::vector<std::string> lines = errorLines(*db, command.company, session->id);
    if (!lines.empty()) {
        out << (result.result == kNothingGenerated ? "Errores:\n" : "Documentos rechazados:\n");
        for (const std::string& line : lines)
            out << "  " << line << '\n';
    }
    for (const std::string& line : delivery.errors)
        err << "qvorpane-server: " << line << '\n';
    // Last, because it needs the stored error lines. A failed report makes the exit code 2 even
    // after a full delivery, and the delivered files stay in place.
    if (!command.reportPdf.empty()) {
        if (const std::string failure = writeReportPdf(command, *db, *session); !failure.empty()) {
            err << "qvorpane-server: el reporte de errores no se escribió en " << command.reportPdf
                << ": " << failure << '\n';
            return kNothingGenerated;
        }
        out << "reporte " << command.reportPdf << '\n';
    }
    return exitCode;
}

} // namespace

std::string ReportPdfProgram() {
    std::error_code ec;
    // The link gives the executable's real path, so the program beside it is found whatever the
    // working directory or the name used to start the server.
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        const fs::path beside = self.parent_path() / "qvorpane-report-pdf";
        if (::access(beside.c_str(), X_OK) == 0)
            return beside.string();
    }
    return ::access(kReportPdfInstalled, X_OK) == 0 ? kReportPdfInstalled : std::string();
}

int RunGenerateCommand(const GenerateCommand& command, Connection& db, std::ostream& out,
                       std::ostream& err, bool progressBar) {
    // By the time a handler below runs, unwinding has ended the session and restored the signal
    // handlers. Refused does not derive from std::exception, so without its own handler it would
    // escape.
    try {
        return generate(command, db, out, err, progressBar);
    } catch (const Refused& refused) {
        err << "qvorpane-server: " << refused.reason << '\n';
        return kNothingGenerated;
    } catch (const run::RunRefused& refused) {
        err << "qvorpane-server: " << refused.what() << '\n';
        return kNothingGenerated;
    } catch (const std::exception& failure) { // 1 would read as "some documents left out"
        err << "qvorpane-server: " << failure.what() << '\n';
        return kNothingGenerated;
    }
}

} // namespace qv::server
