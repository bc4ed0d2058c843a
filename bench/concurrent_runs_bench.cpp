// Many generations at once on one `qvorpane-server serve` process over TCP loopback: sixteen
// runs of 100,000 records started together, another user's log-in timed while they go on,
// then SIGTERM during a second burst of runs, timed until the process has exited.
//
//   bench_concurrent_runs [--runs N] [--records N] [--folder DIR]
#include "db/schema.h"
#include "db/sqlite_dialect.h"
#include "demo/demo_data.h"
#include "qvorpane.grpc.pb.h"
#include "support/calls.h"
#include "support/loadrecords.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <grpcpp/grpcpp.h>
#include <iostream>
#include <mutex>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace fs = std::filesystem;
using namespace qv::server;
namespace wire = qvorpane::wire;

namespace {

constexpr const char* kPassword = "clave de la prueba de carga";
constexpr const char* kQuery = "SELECT * \r\nFROM NM_SAPMC\r\nWHERE COD_EMPR = :P_COD_EMPR\r\n"
                               "  AND FEC_PROC = :P_FEC_PROC\r\n";
constexpr double kProcessDate = 45382; // 2024-03-31

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

struct Server {
    pid_t pid = 0;
    std::string address;
};

// Starts serve and reads the address it prints.
Server startServer(const fs::path& database, const fs::path& output) {
    int out[2];
    if (pipe(out) != 0)
        std::exit(1);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> args = {QV_SERVER_EXECUTABLE, "serve",        "--db",
                                     database.string(),    "--listen",     "127.0.0.1:0",
                                     "--output",           output.string()};
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    Server server;
    if (posix_spawn(&server.pid, QV_SERVER_EXECUTABLE, &actions, nullptr, argv.data(), environ) !=
        0)
        std::exit(1);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    std::string line;
    char c = 0;
    while (read(out[0], &c, 1) == 1 && c != '\n')
        line += c;
    close(out[0]);
    server.address = line.substr(line.rfind(' ') + 1);
    return server;
}

std::unique_ptr<wire::AppServer::Stub> stubFor(const std::string& address) {
    return wire::AppServer::NewStub(
        grpc::CreateChannel(address, grpc::InsecureChannelCredentials()));
}

// One run: its own log-in and one Procesar; the result, or -1 when the call failed.
int runOnce(const std::string& address, const std::string& user) {
    auto stub = stubFor(address);
    wire::LoginReply caller;
    if (!bench::LogIn(*stub, user, kPassword, caller).ok())
        return -1;
    const bench::ProcesarAnswer answer =
        bench::Procesar(*stub, caller, kQuery, kProcessDate, "SAPNOMINA");
    return answer.status.ok() ? answer.head.result().int32() : -1;
}

struct Burst {
    std::vector<int> results;
    std::vector<double> loginSeconds; // another user's log-ins while the runs went on
    double seconds = 0;
};

Burst burst(const std::string& address, int runs, std::atomic<bool>* started = nullptr) {
    Burst b;
    b.results.assign(runs, -2);
    std::atomic<int> left{runs};
    const auto start = Clock::now();
    std::vector<std::thread> threads;
    for (int i = 0; i < runs; ++i)
        threads.emplace_back([&, i] {
            b.results[i] = runOnce(address, "ANA");
            --left;
        });
    if (started)
        *started = true;
    auto stub = stubFor(address);
    while (left > 0) {
        const auto t = Clock::now();
        wire::LoginReply other;
        if (bench::LogIn(*stub, "LUIS", kPassword, other).ok())
            b.loginSeconds.push_back(secondsSince(t));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    for (auto& t : threads)
        t.join();
    b.seconds = secondsSince(start);
    return b;
}

} // namespace

int main(int argc, char** argv) {
    int runs = 16;
    int records = 100000;
    fs::path folder = fs::temp_directory_path() / "qv-concurrent-bench";
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--runs")
            runs = std::atoi(argv[i + 1]);
        else if (option == "--records")
            records = std::atoi(argv[i + 1]);
        else if (option == "--folder")
            folder = argv[i + 1];
    }
    fs::remove_all(folder);
    fs::create_directories(folder);
    const fs::path database = folder / "qv.db";
    const fs::path output = folder / "salida";
    {
        auto db = OpenSqlite(database.string());
        CreateSchema(*db);
        LoadDemoData(*db, {(folder / "publico").string(), kPassword, PasswordCost::Interactive});
        bench::InsertLoadRecords(*db, records / 100, 100, "2024-03-31 00:00:00");
    }

    // One run alone, then all of them at once.
    Server server = startServer(database, output);
    const auto aloneStart = Clock::now();
    const int aloneResult = runOnce(server.address, "ANA");
    const double alone = secondsSince(aloneStart);
    const Burst all = burst(server.address, runs);
    const int ended = static_cast<int>(std::count(all.results.begin(), all.results.end(), 0));
    const double worstLogin = all.loginSeconds.empty() ? -1
                                                       : *std::max_element(all.loginSeconds.begin(),
                                                                           all.loginSeconds.end());
    std::printf("one run of %d records alone: %.2f s (result %d)\n", records, alone, aloneResult);
    std::printf("%d runs at once: %.2f s, %d of %d ended with result 0 (%.2f times one alone)\n",
                runs, all.seconds, ended, runs, all.seconds / alone);
    std::printf("another user's log-in meanwhile: %zu log-ins, slowest %.3f s\n",
                all.loginSeconds.size(), worstLogin);

    // SIGTERM half a second into a second burst.
    std::atomic<bool> started{false};
    std::thread second([&] { burst(server.address, runs, &started); });
    while (!started)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const auto termStart = Clock::now();
    kill(server.pid, SIGTERM);
    int status = 0;
    waitpid(server.pid, &status, 0);
    const double stopped = secondsSince(termStart);
    second.join();
    size_t leftovers = 0;
    for (const auto& entry : fs::directory_iterator(output))
        leftovers += entry.path().filename().string().front() == '.';
    std::printf("SIGTERM during %d runs: exited in %.2f s with status %d, %zu temporary files "
                "left\n",
                runs, stopped, WIFEXITED(status) ? WEXITSTATUS(status) : -1, leftovers);
    fs::remove_all(folder);
    return ended == runs ? 0 : 1;
}
