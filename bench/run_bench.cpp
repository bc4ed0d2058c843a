// Whole runs of the interface records, at 100,000 and 1,000,000 records (or the counts
// given), each on a demo database of its own:
//
//   bench_run [--shape repeated|distinct] [records ...]
//
// Both shapes unless one is named: documents of 20 lines with one text, and documents of
// 100 lines with a distinct text on every line.
//
// For each count it prints, measured in the same run on the same database:
// - the generation alone: one Procesar through a server in a child process (its time and
//   that process's peak memory), the anchor of the host's figures;
// - the host's scripted run (pelmar-host --run-date: log-in, listing, run, delivery) as a
//   child process: its wall time, CPU time and peak resident memory, and their ratios;
// - the listing through the process form in this process: its time (the median of three) and
//   the bytes the listed records take in the dataset, per record.
// The monitor keeps its production interval and pauses. QV_BENCH_HOST_TOOL names a program
// (with its arguments, by absolute path) to run the host's first run under. QV_BENCH_LISTING_ONLY
// lists the records in the form five times and nothing else, to profile the listing.

#include "core/timestamptext.h"
#include "framework/messagedisplay.h"
#include "framework/qsdbqbe.h"
#include "generation/sap_generator.h"
#include "platform/formatsettings.h"
#include "plugin/pluginsession.h"
#include "process/dtmvorpane.h"
#include "process/frmvorpane.h"
#include "process/modules.h"
#include "rpc/app_server.h"
#include "support/calls.h"
#include "support/demodatabase.h"
#include "support/demoload.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <grpcpp/grpcpp.h>
#include <iostream>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

using namespace qv;

namespace {

class SilentDisplay final : public IMessageDisplay {
  public:
    void ShowError(const QString&, QWidget*) override {}
    void MessageBox(const QString&, const QString&, MessageIcon, QWidget*) override {}
};

double seconds(const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

struct ChildRun {
    int status = -1;
    double wall = 0;
    double cpu = 0;
    double peakMb = 0;
    std::string out;
};

// Runs a program to its end with its output in a file; wait4 gives its CPU and peak memory.
ChildRun runChild(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv,
                  const std::string& outFile) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        env.emplace_back(*e);
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());
    std::vector<char*> argv;
    std::vector<char*> envp;
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (const auto& e : env)
        envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_adddup2(&files, 1, 2);
    posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
    ChildRun run;
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], &files, nullptr, argv.data(), envp.data()) != 0) {
        posix_spawn_file_actions_destroy(&files);
        return run;
    }
    posix_spawn_file_actions_destroy(&files);
    rusage usage{};
    wait4(pid, &run.status, 0, &usage);
    run.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.cpu = seconds(usage.ru_utime) + seconds(usage.ru_stime);
    run.peakMb = static_cast<double>(usage.ru_maxrss) / 1024.0;
    if (FILE* f = std::fopen(outFile.c_str(), "r")) {
        char buffer[4096];
        for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;)
            run.out.append(buffer, n);
        std::fclose(f);
    }
    return run;
}

std::string lastLineWith(const std::string& text, const std::string& needle) {
    const size_t at = text.rfind(needle);
    if (at == std::string::npos)
        return {};
    const size_t begin = text.rfind('\n', at);
    const size_t end = text.find('\n', at);
    return text.substr(begin == std::string::npos ? 0 : begin + 1,
                       end == std::string::npos ? std::string::npos : end - begin - 1);
}

double epochNow() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// The host's scripted run under strace (its file events, stamped by the clock), its own
// lines stamped as they arrive: where the run's time goes, from its start to its exit.
struct Timeline {
    double start = 0, loggedIn = 0, generationStart = 0, generationEnd = 0, fetchStart = 0,
           deliveryStart = 0, deliveryEnd = 0, outcome = 0, exit = 0, question = 0;
};

Timeline traceHost(const std::vector<std::string>& hostArgs, const std::vector<std::string>& env,
                   const std::string& traceFile) {
    std::vector<std::string> args = {"/usr/bin/strace",
                                     "-f",
                                     "--seccomp-bpf",
                                     "-ttt",
                                     "-e",
                                     "trace=execve,openat,rename,renameat2,exit_group",
                                     "-e",
                                     "signal=none",
                                     "-o",
                                     traceFile};
    args.insert(args.end(), hostArgs.begin(), hostArgs.end());
    std::vector<std::string> all;
    for (char** e = environ; *e; ++e)
        all.emplace_back(*e);
    all.insert(all.end(), env.begin(), env.end());
    std::vector<char*> argv, envp;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : all)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    int out[2];
    if (pipe(out) != 0)
        return {};
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_adddup2(&files, out[1], 1);
    posix_spawn_file_actions_addopen(&files, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclose(&files, out[0]);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &files, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&files);
    close(out[1]);
    Timeline t;
    if (spawned != 0) {
        close(out[0]);
        return t;
    }
    std::string pending;
    char buffer[4096];
    for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) {
        const double now = epochNow();
        pending.append(buffer, static_cast<size_t>(n));
        if (t.loggedIn == 0 && pending.find("Generando la interfaz") != std::string::npos)
            t.loggedIn = now;
        if (t.question == 0 && pending.find("\nPREGUNTA: ") != std::string::npos)
            t.question = now;
        if (t.outcome == 0 && (pending.find("\nOK: ") != std::string::npos ||
                               pending.find("\nERROR: ") != std::string::npos))
            t.outcome = now;
    }
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    std::FILE* trace = std::fopen(traceFile.c_str(), "r");
    if (!trace)
        return t;
    long hostPid = 0;
    char line[8192];
    while (std::fgets(line, sizeof line, trace)) {
        long who = 0;
        double at = 0;
        if (std::sscanf(line, "%ld %lf", &who, &at) != 2)
            continue;
        const std::string text = line;
        const auto has = [&](const char* part) { return text.find(part) != std::string::npos; };
        if (has("execve(") && has("pelmar-host") && hostPid == 0) {
            hostPid = who;
            t.start = at;
        } else if (has("openat(") && has("/.SAPDET_") && has("O_CREAT") && t.generationStart == 0) {
            t.generationStart = at;
        } else if (has("rename(") && has("/SAPDET_")) {
            t.generationEnd = at;
        } else if (has("openat(") && has("O_WRONLY|O_CREAT") && has("SAPCAB_") &&
                   !has(".entrega") && t.fetchStart == 0) {
            t.fetchStart = at;
        } else if (has("openat(") && (has(".entrega-") || has("O_TMPFILE")) && t.fetchStart != 0 &&
                   t.deliveryStart == 0) {
            // The delivery's copies are unnamed files of the public folder until linked.
            t.deliveryStart = at;
        } else if (has("renameat2(") && has("SAPCAB_")) {
            t.deliveryEnd = at;
        } else if (has("exit_group(") && who == hostPid) {
            t.exit = at;
        }
    }
    std::fclose(trace);
    return t;
}

void printTimeline(const Timeline& t) {
    if (t.start == 0 || t.exit == 0 || t.generationStart == 0 || t.deliveryEnd == 0) {
        std::printf("host run's timeline: incomplete (is strace installed?)\n");
        return;
    }
    const auto span = [](double from, double to) { return to > 0 && from > 0 ? to - from : 0.0; };
    std::printf("host run's timeline (under strace --seccomp-bpf, s): start-up and log-in %.3f, "
                "listing and "
                "checks %.3f, generation %.3f, fetch %.3f, delivery %.3f, idle until the "
                "outcome's box %.3f, box to exit %.3f; total %.3f (the re-run question at "
                "+%.3f after log-in)\n",
                span(t.start, t.loggedIn), span(t.loggedIn, t.generationStart),
                span(t.generationStart, t.generationEnd), span(t.fetchStart, t.deliveryStart),
                span(t.deliveryStart, t.deliveryEnd), span(t.deliveryEnd, t.outcome),
                span(t.outcome, t.exit), span(t.start, t.exit), span(t.loggedIn, t.question));
}

// The child of the generation alone: a server in this process, a log-in and one Procesar.
int generateAlone(const std::string& database, const std::string& output) {
    server::ServerOptions options;
    options.databasePath = database;
    options.outputFolder = output;
    options.logSink = [](const std::string&) {};
    options.generator = server::MakeSapGenerator();
    auto host = server::AppServerHost::StartInProcess(options);
    auto stub = qvorpane::wire::AppServer::NewStub(host->inProcessChannel());
    qvorpane::wire::LoginReply session;
    if (const auto status = server::bench::LogIn(
            *stub, "ANA", test::DemoDatabase::Password().toStdString(), session);
        !status.ok()) {
        std::cerr << "log-in refused: " << status.error_message() << '\n';
        return 1;
    }
    const auto start = std::chrono::steady_clock::now();
    const auto answer =
        server::bench::Procesar(*stub, session, server::bench::kFormQuery,
                                static_cast<double>(OleDayOfCivil(2030, 1, 31)), "SAPNOMINA");
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!answer.status.ok()) {
        std::cerr << "Procesar failed: " << answer.status.error_message() << '\n';
        return 1;
    }
    const auto& out = answer.head.arguments(1).array();
    std::printf("generation %.3f result %d: %s\n", elapsed, answer.head.result().int32(),
                out.elements_size() > 0 ? out.elements(0).ole_str().c_str() : "");
    return 0;
}

// sqlite3 -csv of the rows the generation reads, in its order: the anchor of the host's run.
double sqliteExport(const QString& database, const QString& csv) {
    const std::string command =
        "sqlite3 -csv '" + database.toStdString() +
        "' \"SELECT * FROM NM_SAPMC WHERE COD_EMPR = 1 AND FEC_PROC = '2030-01-31 00:00:00' "
        "ORDER BY substr(FEC_DOCU, 1, 10), IDE_DOCU, RMT_SAPM\" > '" +
        csv.toStdString() + "'";
    const auto start = std::chrono::steady_clock::now();
    const int status = std::system(command.c_str());
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    QFile::remove(csv);
    return status == 0 ? elapsed : -1;
}

// Copying the generated pair, as a delivery does at the least.
double copyPair(const QString& from, const QString& to) {
    QDir().mkpath(to);
    const auto start = std::chrono::steady_clock::now();
    for (const QFileInfo& file : QDir(from).entryInfoList(QDir::Files)) {
        const QString copy = to + QStringLiteral("/") + file.fileName();
        QFile::copy(file.absoluteFilePath(), copy);
        QFile written(copy);
        if (written.open(QIODevice::ReadWrite))
            fsync(written.handle());
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The loaded form, set for the bench's records (its date and SAP user).
TFrmVorpane& formOfTheRecords() {
    TFrmVorpane& form = *FrmVorpane;
    form.EdtFecProc->setText(QStringLiteral("31/01/2030"));
    form.EdtUsuario->setText(QStringLiteral("SAPNOMINA"));
    return form;
}

// One listing of the records in the form, in milliseconds.
qint64 listingMs(TFrmVorpane& form) {
    QElapsedTimer listing;
    listing.start();
    form.QSDBQbe1->Click();
    return listing.elapsed();
}

// One count of records of one shape: the generation alone, the host's scripted run, the
// form in process, and the anchors of their goals.
int measure(int argc, char** argv, int rows, bool distinctTexts) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    SetFormatSettings(TFormatSettings::Neutral());
    test::DemoDatabase demo;
    QTemporaryDir temp;
    qputenv("PELMAR_ROOT", demo.Folder().toUtf8() + "/root");
    qputenv("TEMP", temp.path().toUtf8());
    // Documents of 20 lines and one text, or of 100 lines with a text of its own on each.
    demo.AddRecords(rows, distinctTexts ? 100 : 20, distinctTexts);
    const std::string self = QCoreApplication::applicationFilePath().toStdString();
    const std::string log = temp.filePath(QStringLiteral("child.log")).toStdString();
    std::printf("== %d records, %s\n", rows,
                distinctTexts ? "documents of 100 lines, a distinct text on every line"
                              : "documents of 20 lines, one text");

    if (std::getenv("QV_BENCH_LISTING_ONLY")) {
        SetMessageDisplay(std::make_shared<SilentDisplay>());
        PluginSession::Load(test::DemoLoad(demo.EmbeddedEndpoint()));
        TFrmVorpane& form = formOfTheRecords();
        for (int round = 0; round < 5; ++round) {
            std::printf("listing %lld ms\n", static_cast<long long>(listingMs(form)));
            std::fflush(stdout);
        }
        PluginSession::Unload();
        return 0;
    }
    QDir(temp.path()).mkpath(QStringLiteral("alone"));
    const ChildRun alone = runChild({self, "--generate", demo.DatabaseFile().toStdString(),
                                     temp.filePath(QStringLiteral("alone")).toStdString()},
                                    {}, log);
    double generation = 0;
    const std::string answer = lastLineWith(alone.out, "generation ");
    if (!answer.empty())
        generation = std::atof(answer.c_str() + std::strlen("generation "));
    if (generation <= 0) {
        std::printf("the generation alone failed:\n%s\n", alone.out.c_str());
        return 1;
    }
    std::printf("generation alone (Procesar):    %.2f s, its process %.1f MB peak (%s)\n",
                generation, alone.peakMb, answer.substr(answer.find("result")).c_str());

    const std::vector<std::string> hostArgs = {QV_HOST_EXECUTABLE,
                                               "--server",
                                               demo.EmbeddedEndpoint().toStdString(),
                                               "--user",
                                               "ANA",
                                               "--company",
                                               "1",
                                               "--run-date",
                                               "31/01/2030",
                                               "--rerun",
                                               "--public-folder",
                                               demo.PublicFolder().toStdString()};
    const std::vector<std::string> hostEnv = {"QT_QPA_PLATFORM=offscreen",
                                              "PELMAR_PASSWORD=" +
                                                  test::DemoDatabase::Password().toStdString()};
    std::vector<std::string> hostCommand = hostArgs;
    // A tool to run the host under, to see where its memory goes (heaptrack -o FILE).
    if (const char* tool = std::getenv("QV_BENCH_HOST_TOOL"); tool && *tool) {
        std::vector<std::string> words;
        for (const QString& word :
             QString::fromUtf8(tool).split(QLatin1Char(' '), Qt::SkipEmptyParts))
            words.push_back(word.toStdString());
        hostCommand.insert(hostCommand.begin(), words.begin(), words.end());
    }
    const ChildRun host = runChild(hostCommand, hostEnv, log);
    if (!WIFEXITED(host.status) || WEXITSTATUS(host.status) != 0) {
        std::printf("the host's scripted run failed (%d):\n%s\n", host.status, host.out.c_str());
        return 1;
    }
    std::printf("host scripted run:              %.2f s wall (%.2f times the generation), "
                "%.2f s CPU, %.1f MB peak\n",
                host.wall, host.wall / generation, host.cpu, host.peakMb);
    if (access("/usr/bin/strace", X_OK) == 0)
        printTimeline(traceHost(hostArgs, hostEnv, temp.filePath("host.trace").toStdString()));

    const double copy =
        copyPair(temp.filePath(QStringLiteral("alone")), temp.filePath(QStringLiteral("copia")));
    const double exported = sqliteExport(demo.DatabaseFile(), temp.filePath("export.csv"));

    SetMessageDisplay(std::make_shared<SilentDisplay>());
    QElapsedTimer loggingIn;
    loggingIn.start();
    PluginSession::Load(test::DemoLoad(demo.EmbeddedEndpoint()));
    const double loginSeconds = static_cast<double>(loggingIn.elapsed()) / 1000.0;
    TFrmVorpane& form = formOfTheRecords();

    // The median of three listings: a list is often listed again, and one figure alone is
    // at the mercy of the machine's load.
    std::vector<qint64> listings;
    for (int round = 0; round < 3; ++round)
        listings.push_back(listingMs(form));
    std::sort(listings.begin(), listings.end());
    const qint64 listMs = listings[1];
    const int listed = DtmVorpane->QryNmSapMc.RecordCount();
    std::printf("listing in the form:            %d records in %lld ms (median of %lld, %lld, "
                "%lld), %.0f bytes per record in the dataset\n",
                listed, static_cast<long long>(listMs), static_cast<long long>(listings[0]),
                static_cast<long long>(listings[1]), static_cast<long long>(listings[2]),
                listed > 0 ? static_cast<double>(DtmVorpane->QryNmSapMc.ResidentBytes()) / listed
                           : 0.0);
    const double bytesPerRecord =
        listed > 0 ? static_cast<double>(DtmVorpane->QryNmSapMc.ResidentBytes()) / listed : 0.0;
    const double floor = generation + copy + loginSeconds + static_cast<double>(listMs) / 1000.0;
    std::printf("row host run against its floor: %.3f s against %.3f s (generation %.3f + copy "
                "%.3f + log-in %.3f + listing %.3f): %.2f times (goal at most 2)\n",
                host.wall, floor, generation, copy, loginSeconds,
                static_cast<double>(listMs) / 1000.0, host.wall / floor);
    if (exported > 0)
        std::printf("row host run against sqlite3 -csv: %.3f s against %.3f s: %.2f times (goal "
                    "at most 1.5), %.1f MB peak (goal under 250)\n",
                    host.wall, exported, host.wall / exported, host.peakMb);
    std::printf("row listing in the form: %.3f s (goal under 0.8), %.0f bytes per record (goal "
                "at most 120)\n",
                static_cast<double>(listMs) / 1000.0, bytesPerRecord);

    std::fflush(stdout);
    PluginSession::Unload();
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "--generate") == 0)
        return generateAlone(argv[2], argv[3]);
    if (argc == 4 && std::strcmp(argv[1], "--one") == 0)
        return measure(argc, argv, std::atoi(argv[2]), std::strcmp(argv[3], "distinct") == 0);
    std::vector<int> counts;
    std::vector<std::string> shapes = {"repeated", "distinct"};
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--shape") == 0 && i + 1 < argc)
            shapes = {argv[++i]};
        else
            counts.push_back(std::atoi(argv[i]));
    }
    if (counts.empty())
        counts = {100000, 1000000};
    char self[4096] = {};
    if (readlink("/proc/self/exe", self, sizeof self - 1) <= 0)
        return 1;
    int failures = 0;
    for (const std::string& shape : shapes) {
        for (const int rows : counts) {
            // The servers' log lines go to the standard error: the figures stay readable.
            const std::string command = "'" + std::string(self) + "' --one " +
                                        std::to_string(rows) + " " + shape + " 2>/dev/null";
            failures += std::system(command.c_str()) != 0 ? 1 : 0;
        }
    }
    return failures == 0 ? 0 : 1;
}
