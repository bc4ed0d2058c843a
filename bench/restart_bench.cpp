// The server while PostgreSQL goes away and comes back, on a cluster of the benchmark's own.
// Prints, over five rounds each, the time from the database taking connections again to the
// first answered log-in and run (result 0 or 1):
//  - after pg_ctl -m fast stop and start;
//  - after others held every connection slot and let them go.
//
//   bench_restart
#include "db/database.h"
#include "db/schema.h"
#include "demo/demo_data.h"
#include "generation/sap_generator.h"
#include "rpc/app_server.h"
#include "support/calls.h"
#include "support/pg_test_cluster.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using namespace qv::server;

namespace {

constexpr const char* kPassword = "clave de la prueba de reinicio";
constexpr double kFirstDate = 45322; // 31/01/2024, the demo's first date
constexpr int kRounds = 5;

using Clock = std::chrono::steady_clock;

// What it took from the database back to the first answered log-in and run: the time, and
// the calls that failed before (each tried again at once).
struct Recovery {
    double seconds = 0;
    int failed = 0;
};

Recovery firstAnswered(bench::wire::AppServer::Stub& stub, Clock::time_point back) {
    Recovery recovery;
    for (;; ++recovery.failed) {
        bench::wire::LoginReply caller;
        if (!bench::LogIn(stub, "ANA", kPassword, caller, std::chrono::seconds(10)).ok())
            continue;
        const auto run = bench::Procesar(stub, caller, bench::kFormQuery, kFirstDate, "SAP",
                                         std::chrono::minutes(1));
        if (run.status.ok() && run.head.result().int32() != 2) {
            recovery.seconds = std::chrono::duration<double>(Clock::now() - back).count();
            return recovery;
        }
    }
}

void report(const char* what, std::vector<Recovery> rounds) {
    std::sort(rounds.begin(), rounds.end(),
              [](const Recovery& a, const Recovery& b) { return a.seconds < b.seconds; });
    int failed = 0;
    for (const Recovery& r : rounds)
        failed += r.failed;
    std::printf("%s: median %.3f s, slowest %.3f s, %d failed calls before (%d rounds)\n", what,
                rounds[rounds.size() / 2].seconds, rounds.back().seconds, failed, kRounds);
}

} // namespace

int main() {
    const fs::path folder =
        fs::temp_directory_path() / ("qv-restart-bench-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    {
        test::PgOwnCluster cluster(30);
        const std::string uri = cluster.createDatabase();
        {
            auto db = OpenDatabase(uri);
            CreateReaderRoles(*db);
            LoadDemoData(*db, {(folder / "publico").string(), kPassword, PasswordCost::Minimum});
        }
        ServerOptions options;
        options.databasePath = uri;
        options.outputFolder = (folder / "salida").string();
        options.passwordCost = PasswordCost::Minimum;
        options.loginLimits.attemptsPerSecondPerAddress = 0;
        options.logSink = [](const std::string&) {};
        options.generator = MakeSapGenerator();
        auto host = AppServerHost::StartInProcess(options);
        auto stub = bench::wire::AppServer::NewStub(host->inProcessChannel());
        firstAnswered(*stub, Clock::now()); // every pool has its connections

        std::vector<Recovery> restarts;
        for (int i = 0; i < kRounds; ++i) {
            cluster.stop("fast");
            cluster.start();
            restarts.push_back(firstAnswered(*stub, Clock::now()));
        }
        report("database back after a fast restart, to the first answered log-in and run",
               restarts);

        std::vector<Recovery> freed;
        for (int i = 0; i < kRounds; ++i) {
            cluster.stop("fast");
            cluster.start();
            std::vector<std::unique_ptr<Connection>> others;
            try {
                for (int c = 0; c < 40; ++c)
                    others.push_back(OpenDatabase(cluster.adminUri()));
            } catch (const std::exception&) {
                // every slot is taken
            }
            bench::wire::LoginReply refused;
            bench::LogIn(*stub, "ANA", kPassword, refused, std::chrono::seconds(10));
            others.clear();
            freed.push_back(firstAnswered(*stub, Clock::now()));
        }
        report("slots others held given back, to the first answered log-in and run", freed);
    }
    fs::remove_all(folder);
    return 0;
}
