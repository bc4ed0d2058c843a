// The record provider streaming 1,000,000 interface records over TCP from a qvorpane-server
// process into the client's column store, against the sqlite3 command-line tool reading the
// same rows, on both shapes of texts (a distinct remark on every line, or a few). The goal's
// figure is a whole client process (start, log-in, the listing into the column store, exit)
// against the whole sqlite3 process; the listing alone in a running client, and the rows in
// the older form (a message per row), are printed for comparison.
//
//   bench_provider_stream [--folder DIR] [--keep] [--runs N] [--shape distinct|repeated]
//
// Prints the median of N runs (3 unless told) of each and their ratios.
#include "client/appserverclient.h"
#include "db/schema.h"
#include "db/sqlite_dialect.h"
#include "demo/demo_data.h"
#include "platform/columnstore.h"
#include "platform/datetime.h"
#include "support/benchoptions.h"
#include "support/loadrecords.h"
#include "support/serveprocess.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <grpcpp/grpcpp.h>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace qv;
using namespace qv::server;

namespace {

// 10,000 documents of 100 lines make the 1,000,000 records, all under kProcessDate.
constexpr int kDocuments = 10000;
constexpr int kLinesPerDocument = 100;
constexpr const char* kProcessDate = "2024-03-31 00:00:00";
constexpr const char* kPassword = "clave del banco del flujo";
// The two parameter names must match those listOnce sends. sqliteOnce writes the same filter with
// literal values, so a change to one query has to be made in the other.
constexpr const char* kListing = "SELECT * \r\nFROM NM_SAPMC\r\nWHERE COD_EMPR = :P_COD_EMPR\r\n"
                                 "  AND FEC_PROC = :P_FEC_PROC\r\n";

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void buildDatabase(const fs::path& database, const fs::path& folder, bench::TextShape shape) {
    fs::remove(database);
    auto db = server::OpenSqlite(database.string());
    server::CreateSchema(*db);
    server::LoadDemoData(*db,
                         {(folder / "publico").string(), kPassword, server::PasswordCost::Minimum});
    server::bench::InsertLoadRecords(*db, kDocuments, kLinesPerDocument, kProcessDate, shape);
}

std::unique_ptr<AppServerClient> loggedInClient(const std::string& address) {
    grpc::ChannelArguments arguments;
    arguments.SetMaxReceiveMessageSize(64 * 1024 * 1024);
    auto client = std::make_unique<AppServerClient>(
        [address, arguments] {
            return grpc::CreateCustomChannel(address, grpc::InsecureChannelCredentials(),
                                             arguments);
        },
        QString::fromStdString(address), std::chrono::minutes(10));
    client->login(QStringLiteral("ANA"), QString::fromLatin1(kPassword), 1,
                  QStringLiteral("QVorpane"), {});
    return client;
}

// One listing through the client: the rows into a column store, or in the older form.
double listOnce(AppServerClient& client, bool columns, int& rows, size_t* bytes = nullptr) {
    // The company and date must be those of the loaded records: another day than kProcessDate
    // would list nothing.
    const QList<WireParam> params = {
        {QStringLiteral("P_COD_EMPR"), 4, 1, Variant::FromInt16(1)},
        {QStringLiteral("P_FEC_PROC"), 11, 1, Variant::FromDate(EncodeDate(2024, 3, 31))}};
    TColumnStore store;
    int received = 0;
    ProviderSink sink;
    // Setting either `columns` or `row` in the sink chooses the form in which the rows are
    // received. The row form only counts its rows and drops them, so its time includes no storing.
    if (columns)
        sink.columns = &store;
    else
        sink.row = [&received](QList<Variant>&&) { ++received; };
    const auto start = std::chrono::steady_clock::now();
    client.openProvider(QStringLiteral("DtsPNmSapMc"), QString::fromLatin1(kListing), params, sink);
    const double seconds = secondsSince(start);
    rows = columns ? store.RowCount() : received;
    // Measured after the clock has stopped, so it does not weigh on the time. Row runs pass no
    // pointer, as their store stays empty.
    if (bytes)
        *bytes = store.ResidentBytes();
    return seconds;
}

// Times the whole command, including the start of the shell and of sqlite3. The rows are still
// read and written out as text, but to /dev/null, so no terminal or disk slows them. A non-zero
// exit gives -1 instead of a time.
double sqliteOnce(const fs::path& database) {
    const std::string command = "sqlite3 '" + database.string() +
                                "' \"SELECT * FROM NM_SAPMC WHERE COD_EMPR = 1 AND FEC_PROC = '" +
                                kProcessDate + "'\" > /dev/null";
    const auto start = std::chrono::steady_clock::now();
    const int status = std::system(command.c_str());
    const double seconds = secondsSince(start);
    return status == 0 ? seconds : -1;
}

// The child of a whole-process listing: log-in, the rows into a column store, log-out.
int listInChild(const std::string& address) {
    try {
        auto client = loggedInClient(address);
        int rows = 0;
        listOnce(*client, true, rows);
        client->logout();
        std::printf("%d\n", rows);
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "bench_provider_stream --list: " << e.what() << '\n';
        return 1;
    }
}

// A whole client process listing the rows: its wall time, from its start to its exit.
double listingProcess(const std::string& address, int& rows) {
    const std::string command =
        "'" + fs::read_symlink("/proc/self/exe").string() + "' --list '" + address + "'";
    const auto start = std::chrono::steady_clock::now();
    FILE* child = popen(command.c_str(), "r");
    if (!child)
        return -1;
    char line[64] = {};
    const bool read = std::fgets(line, sizeof line, child) != nullptr;
    const int status = pclose(child);
    const double seconds = secondsSince(start);
    rows = read ? std::atoi(line) : 0;
    return status == 0 ? seconds : -1;
}

// One shape of texts: its database, a server on it, and the figures.
void measureShape(const fs::path& folder, bench::TextShape shape, int runs) {
    const fs::path database = folder / (std::string("carga-") + bench::ShapeName(shape) + ".db");
    if (!fs::exists(database)) {
        const auto built = std::chrono::steady_clock::now();
        buildDatabase(database, folder, shape);
        std::printf("database: %d records, %s texts, built in %.1f s\n",
                    kDocuments * kLinesPerDocument, bench::ShapeName(shape), secondsSince(built));
    }
    bench::ServeProcess server(QV_SERVER_EXECUTABLE, database.string(),
                               (folder / "salida").string());
    const std::string address = server.address();
    auto client = loggedInClient(address);
    std::vector<double> processSeconds, columnSeconds, rowSeconds, sqliteSeconds;
    int processRows = 0;
    int columnRows = 0;
    int rowRows = 0;
    size_t storeBytes = 0;
    for (int run = 0; run < runs; ++run) {
        sqliteSeconds.push_back(sqliteOnce(database));
        processSeconds.push_back(listingProcess(address, processRows));
        columnSeconds.push_back(listOnce(*client, true, columnRows, &storeBytes));
        rowSeconds.push_back(listOnce(*client, false, rowRows));
    }
    const char* name = bench::ShapeName(shape);
    const double sqlite = bench::Median(sqliteSeconds);
    const double process = bench::Median(processSeconds);
    const double columns = bench::Median(columnSeconds);
    const double rowsForm = bench::Median(rowSeconds);
    std::printf("%s texts: sqlite3 reading the rows, whole process (median of %d): %.3f s\n", name,
                runs, sqlite);
    std::printf("row provider stream over TCP, whole client process, %s texts: %.3f s (%d rows) "
                "against sqlite3 %.3f s: %.2f times (goal at most 1.0)\n",
                name, process, processRows, sqlite, process / sqlite);
    std::printf("%s texts: the listing alone in a running client: %.3f s (%d rows), %.2f times "
                "sqlite3; the column store holds %.0f bytes per row\n",
                name, columns, columnRows, columns / sqlite,
                columnRows > 0 ? static_cast<double>(storeBytes) / columnRows : 0.0);
    std::printf("%s texts: a message per row (older form): %.3f s (%d rows), %.2f times "
                "sqlite3\n",
                name, rowsForm, rowRows, rowsForm / sqlite);
    client->logout();
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--list") == 0)
        return listInChild(argv[2]);
    const bench::BenchOptions options =
        bench::ParseBenchOptions(argc, argv, "/tmp/qv-provider-stream-bench-XXXXXX");
    std::vector<bench::TextShape> shapes = {bench::TextShape::Repeated, bench::TextShape::Distinct};
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--shape") == 0)
            shapes = {std::strcmp(argv[i + 1], "repeated") == 0 ? bench::TextShape::Repeated
                                                                : bench::TextShape::Distinct};
    }
    const fs::path& folder = options.folder;
    fs::create_directories(folder / "salida");
    fs::create_directories(folder / "publico");
    int code = 0;
    try {
        for (const bench::TextShape shape : shapes) {
            measureShape(folder, shape, options.runs);
            // A million records take some hundred MB: one shape's database at a time.
            if (!options.keep)
                fs::remove(folder / (std::string("carga-") + bench::ShapeName(shape) + ".db"));
        }
    } catch (const std::exception& e) {
        std::cerr << "bench_provider_stream: " << e.what() << '\n';
        code = 1;
    }
    if (!options.keep)
        fs::remove_all(folder);
    return code;
}
