// Many generations at once on one `qvorpane-server serve` process over TCP loopback. Each
// run has its own session and its own process date (the records of each date alike): one
// alone, then 4 and 8 at once (--counts), each burst timed against the run alone; another
// user's log-in timed during the largest burst; then SIGTERM during a second largest burst,
// timed until the process has exited.
//
//   bench_concurrent_runs [--counts 1,4,8] [--records N] [--folder DIR] [--connections N]
//                         [--server PATH]   (another qvorpane-server, to compare builds)
#include "db/schema.h"
#include "db/sqlite_dialect.h"
#include "demo/demo_data.h"
#include "qvorpane.grpc.pb.h"
#include "support/benchoptions.h"
#include "support/calls.h"
#include "support/loadrecords.h"
#include "support/serveprocess.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <grpcpp/grpcpp.h>
#include <iostream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace qv::server;
namespace wire = qvorpane::wire;

namespace {

constexpr const char* kPassword = "clave de la prueba de carga";
constexpr int kRepeats = 3;
constexpr int kFirstDay = 45382; // 2024-03-31, the date of run 0; run i takes the day after

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// "YYYY-MM-DD 00:00:00" of a day count.
std::string storedDate(int day) {
    const std::time_t t = static_cast<std::time_t>(day - 25569) * 86400; // 1970-01-01
    std::tm utc{};
    gmtime_r(&t, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d 00:00:00", &utc);
    return text;
}

std::unique_ptr<wire::AppServer::Stub> stubFor(const std::string& address) {
    return wire::AppServer::NewStub(
        grpc::CreateChannel(address, grpc::InsecureChannelCredentials()));
}

// A caller logged in beforehand, so that a burst times the generations only.
struct Caller {
    std::unique_ptr<wire::AppServer::Stub> stub;
    wire::LoginReply session;
};

Caller logIn(const std::string& address, const std::string& user) {
    Caller caller{stubFor(address), {}};
    if (!bench::LogIn(*caller.stub, user, kPassword, caller.session).ok()) {
        std::fprintf(stderr, "log-in of %s refused\n", user.c_str());
        std::exit(1);
    }
    return caller;
}

// One run of the records of day `day`: the result, or -1 when the call failed.
int runOnce(Caller& caller, int day) {
    const bench::ProcesarAnswer answer =
        bench::Procesar(*caller.stub, caller.session, bench::kFormQuery, day, "SAPNOMINA");
    return answer.status.ok() ? answer.head.result().int32() : -1;
}

// The processor time a process has used so far, in seconds.
double cpuSeconds(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    for (int i = 3; i < 14; ++i) // up to utime, field 14
        fields >> field;
    long user = 0, system = 0;
    fields >> user >> system;
    return static_cast<double>(user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

struct Burst {
    std::vector<int> results;
    double serverCpu = 0;             // the server's processor time during the runs
    std::vector<double> loginSeconds; // another user's log-ins while the runs went on
    double seconds = 0;
};

// `runs` runs at once, run i on day kFirstDay + i; another user logs in meanwhile when
// `watchLogins`.
Burst burst(const bench::ServeProcess& server, int runs, bool watchLogins,
            std::atomic<bool>* started = nullptr) {
    const std::string& address = server.address();
    std::vector<Caller> callers;
    for (int i = 0; i < runs; ++i)
        callers.push_back(logIn(address, "ANA"));
    Burst b;
    b.results.assign(runs, -2);
    std::atomic<int> left{runs};
    const double cpuBefore = cpuSeconds(server.pid());
    const auto start = Clock::now();
    std::vector<std::thread> threads;
    for (int i = 0; i < runs; ++i)
        threads.emplace_back([&, i] {
            b.results[i] = runOnce(callers[i], kFirstDay + i);
            --left;
        });
    if (started)
        *started = true;
    auto stub = stubFor(address);
    while (watchLogins && left > 0) {
        const auto t = Clock::now();
        wire::LoginReply other;
        if (bench::LogIn(*stub, "LUIS", kPassword, other).ok())
            b.loginSeconds.push_back(secondsSince(t));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    for (auto& t : threads)
        t.join();
    b.seconds = secondsSince(start);
    b.serverCpu = cpuSeconds(server.pid()) - cpuBefore;
    return b;
}

std::vector<int> countsOf(const std::string& text) {
    std::vector<int> counts;
    std::stringstream list(text);
    for (std::string item; std::getline(list, item, ',');)
        counts.push_back(std::max(1, std::atoi(item.c_str())));
    return counts;
}

} // namespace

int main(int argc, char** argv) {
    std::vector<int> counts = {1, 4, 8};
    int records = 500000;
    std::string connections;
    std::string program = QV_SERVER_EXECUTABLE;
    fs::path folder = fs::temp_directory_path() / "qv-concurrent-bench";
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--counts")
            counts = countsOf(argv[i + 1]);
        else if (option == "--records")
            records = std::atoi(argv[i + 1]);
        else if (option == "--folder")
            folder = argv[i + 1];
        else if (option == "--connections")
            connections = argv[i + 1];
        else if (option == "--server")
            program = argv[i + 1];
    }
    const int most = *std::max_element(counts.begin(), counts.end());
    fs::remove_all(folder);
    fs::create_directories(folder);
    const fs::path database = folder / "qv.db";
    const fs::path output = folder / "salida";
    const auto built = Clock::now();
    {
        auto db = OpenSqlite(database.string());
        CreateSchema(*db);
        LoadDemoData(*db, {(folder / "publico").string(), kPassword, PasswordCost::Interactive});
        db->executeScript("DELETE FROM NM_SAPMC");
        for (int i = 0; i < most; ++i)
            bench::AddLoadRecords(*db, records / 100, 100, storedDate(kFirstDay + i));
    }
    std::printf("database: %d dates of %d records, built in %.1f s\n", most, records,
                secondsSince(built));

    // Each figure is the median of kRepeats, the bursts taken in turns with the run alone so
    // that the load of the machine weighs on all of them alike.
    std::vector<std::string> pool;
    if (!connections.empty())
        pool = {"--database-connections", connections};
    bench::ServeProcess server(program, database.string(), output.string(), pool);
    const auto clearOutput = [&] { // the disk, not the figures
        for (const auto& entry : fs::directory_iterator(output))
            if (entry.path().filename().string().front() != '.')
                fs::remove(entry.path());
    };
    burst(server, 1, false); // the records' pages into the cache
    std::vector<double> aloneTimes, aloneCpu;
    std::vector<std::vector<double>> burstTimes(counts.size()), burstCpu(counts.size());
    bool allEnded = true;
    for (int repeat = 0; repeat < kRepeats; ++repeat) {
        for (size_t c = 0; c < counts.size(); ++c) {
            const Burst alone = burst(server, 1, false);
            aloneTimes.push_back(alone.seconds);
            aloneCpu.push_back(alone.serverCpu);
            allEnded = allEnded && alone.results[0] == 0;
            clearOutput();
            const Burst all = burst(server, counts[c], false);
            burstTimes[c].push_back(all.seconds);
            burstCpu[c].push_back(all.serverCpu / counts[c]);
            allEnded = allEnded && std::count(all.results.begin(), all.results.end(), 0) ==
                                       static_cast<long>(all.results.size());
            clearOutput();
        }
    }
    const double aloneSeconds = bench::Median(aloneTimes);
    std::printf("one run of %d records alone (median of %zu): %.2f s, server CPU %.2f s\n", records,
                aloneTimes.size(), aloneSeconds, bench::Median(aloneCpu));
    for (size_t c = 0; c < counts.size(); ++c) {
        const double seconds = bench::Median(burstTimes[c]);
        std::printf("%d runs at once (median of %d): %.2f s; %.2f times one alone (%.2f s)%s; "
                    "server CPU per run %.2f s\n",
                    counts[c], kRepeats, seconds, seconds / aloneSeconds, aloneSeconds,
                    counts[c] == 8 ? " (goal at most 1.5)" : "", bench::Median(burstCpu[c]));
    }
    if (!allEnded)
        std::printf("some runs did not end with result 0\n");
    const Burst watched = burst(server, most, true);
    clearOutput();
    const double worstLogin =
        watched.loginSeconds.empty()
            ? -1
            : *std::max_element(watched.loginSeconds.begin(), watched.loginSeconds.end());
    std::printf("another user's log-in during %d runs: %zu log-ins, slowest %.3f s\n", most,
                watched.loginSeconds.size(), worstLogin);

    // SIGTERM half a second into a second burst.
    std::atomic<bool> started{false};
    std::thread second([&] { burst(server, most, false, &started); });
    while (!started)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const auto termStart = Clock::now();
    const int status = server.stop(SIGTERM);
    const double stopped = secondsSince(termStart);
    second.join();
    size_t leftovers = 0;
    for (const auto& entry : fs::directory_iterator(output))
        leftovers += entry.path().filename().string().front() == '.';
    std::printf("SIGTERM during %d runs: exited in %.2f s with status %d, %zu temporary files "
                "left\n",
                most, stopped, WIFEXITED(status) ? WEXITSTATUS(status) : -1, leftovers);
    fs::remove_all(folder);
    return allEnded ? 0 : 1;
}
