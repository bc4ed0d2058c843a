// The SAP generation at scale: 1,000,000 records over 10,000 documents. Prints the time of
// Procesar, the time of the sqlite3 command-line tool exporting the same rows as CSV, their
// ratio and the peak resident memory of the process that ran the generation.
//
//   bench_generation [--folder DIR] [--keep] [--runs N]
//
// The generation runs in a child process of its own (this program with --run), so its peak
// memory is not that of building the database.
#include "core/timestamptext.h"
#include "db/dialect.h"
#include "db/schema.h"
#include "db/sqlite_dialect.h"
#include "demo/demo_data.h"
#include "generation/sap_generator.h"
#include "qvorpane.grpc.pb.h"
#include "rpc/app_server.h"
#include "support/benchoptions.h"
#include "support/calls.h"
#include "support/generationchild.h"
#include "support/loadrecords.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <grpcpp/grpcpp.h>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace qv;
using namespace qv::server;
namespace wire = qvorpane::wire;

namespace {

// Builds one load database, then alternates a generation in a child process with a sqlite3 export
// of that database, as many times as asked. The same executable plays both parts: main first
// checks for the child's arguments and otherwise acts as the parent. The parent collects times and
// memory peaks from the children, reduces the times to medians and prints them. The process date
// and password are shared by the building step and the child, so both sides must keep using the
// same values.
constexpr int kDocuments = 10000;
constexpr int kLinesPerDocument = 100;
// Must name the same day as the OleDayOfCivil call in main: the rows are stored and exported by
// this text, while the child receives the date as a day number.
constexpr const char* kProcessDate = "2024-03-31 00:00:00";
constexpr const char* kPassword = "clave de la prueba de carga";

// The steady clock never goes backwards, so a change of the system time during a run cannot
// distort the result.
double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void buildDatabase(const fs::path& database, const fs::path& folder) {
    // A folder may still hold the database of an earlier run; removing it lets CreateSchema start
    // on a new file. Removing a file that does not exist is not an error.
    fs::remove(database);
    auto db = OpenSqlite(database.string());
    CreateSchema(*db);
    LoadDemoData(*db, {(folder / "publico").string(), kPassword, PasswordCost::Minimum});
    bench::InsertLoadRecords(*db, kDocuments, kLinesPerDocument, kProcessDate);
}

double exportOnce(const fs::path& database, const fs::path& csv) {
    // The measured time covers starting the shell and sqlite3 as well as the query and the writing
    // of the CSV.
    const std::string command = "sqlite3 -csv '" + database.string() +
                                "' \"SELECT * FROM NM_SAPMC WHERE COD_EMPR = 1 AND FEC_PROC = '" +
                                kProcessDate + "'\" > '" + csv.string() + "'";
    const auto start = std::chrono::steady_clock::now();
    const int status = std::system(command.c_str());
    const double seconds = secondsSince(start);
    if (status != 0)
        std::cerr << "sqlite3 failed (" << status << ")\n";
    // The shell creates the file for the redirection before it starts sqlite3, so there is a size
    // to read even when the tool fails to start. An empty file gives -1 instead of a time.
    const auto bytes = fs::file_size(csv);
    fs::remove(csv);
    return bytes > 0 ? seconds : -1;
}

} // namespace

int main(int argc, char** argv) {
    // Has to come before the option parsing and the database building: the child gets a database
    // that is already filled and must only generate from it.
    if (argc == 4 && std::strcmp(argv[1], "--run") == 0)
        return bench::RunGenerationChild(argv[2], argv[3], kPassword,
                                         static_cast<double>(OleDayOfCivil(2024, 3, 31)));
    const bench::BenchOptions options =
        bench::ParseBenchOptions(argc, argv, "/tmp/qv-generation-bench-XXXXXX");
    const fs::path& folder = options.folder;
    const bool keep = options.keep;
    const int runs = options.runs;
    fs::create_directories(folder / "salida");
    const fs::path database = folder / "carga.db";

    const auto built = std::chrono::steady_clock::now();
    buildDatabase(database, folder);
    std::cout << "database: " << kDocuments * kLinesPerDocument << " records over " << kDocuments
              << " documents, built in " << secondsSince(built) << " s\n";

    std::vector<double> generationSeconds, exportSeconds;
    std::vector<long> peaks;
    bench::ChildGeneration last;
    for (int run = 0; run < runs; ++run) {
        // Keeps only the latest run, so the result and summary printed at the end are those of the
        // last generation, while the times are medians over the runs.
        last = bench::GenerateInChild(database.string(), folder / "salida");
        if (last.result < 0) {
            std::cerr << "the generation did not run\n";
            // Leaves before the clean-up below, so the folder stays on disk whether or not --keep
            // was given.
            return 1;
        }
        generationSeconds.push_back(last.seconds);
        peaks.push_back(last.peakKilobytes);
        exportSeconds.push_back(exportOnce(database, folder / "export.csv"));
    }
    const double generation = bench::Median(generationSeconds);
    const double csv = bench::Median(exportSeconds);
    std::printf("Procesar result %d: %s\n", last.result, last.summary.c_str());
    std::printf("generation (Procesar, median of %d): %.3f s\n", runs, generation);
    std::printf("sqlite3 -csv of the same rows (median of %d): %.3f s\n", runs, csv);
    // Below 1 the generation is the faster of the two: 4 s against 5 s gives 0.80.
    std::printf("ratio generation / sqlite3: %.2f (goal at most 0.8)\n", generation / csv);
    // Reports the highest peak of the runs, not their median; 153,600 kilobytes divided by 1024
    // prints as 150.0.
    std::printf("peak resident memory of the generation: %.1f MB (goal under 200 MB)\n",
                static_cast<double>(*std::max_element(peaks.begin(), peaks.end())) / 1024);
    if (!keep)
        fs::remove_all(folder);
    return 0;
}
