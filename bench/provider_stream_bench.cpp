// The record provider streaming 1,000,000 interface records over TCP from a qvorpane-server
// process into the client's column store, against the sqlite3 command-line tool reading the
// same rows. Also the rows in the older form (a message per row), for comparison.
//
//   bench_provider_stream [--folder DIR] [--keep] [--runs N]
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
#include <filesystem>
#include <grpcpp/grpcpp.h>
#include <iostream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace qv;
using namespace qv::server;

namespace {

constexpr int kDocuments = 10000;
constexpr int kLinesPerDocument = 100;
constexpr const char* kProcessDate = "2024-03-31 00:00:00";
constexpr const char* kPassword = "clave del banco del flujo";
constexpr const char* kListing = "SELECT * \r\nFROM NM_SAPMC\r\nWHERE COD_EMPR = :P_COD_EMPR\r\n"
                                 "  AND FEC_PROC = :P_FEC_PROC\r\n";

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void buildDatabase(const fs::path& database, const fs::path& folder) {
    fs::remove(database);
    auto db = server::OpenSqlite(database.string());
    server::CreateSchema(*db);
    server::LoadDemoData(*db,
                         {(folder / "publico").string(), kPassword, server::PasswordCost::Minimum});
    server::bench::InsertLoadRecords(*db, kDocuments, kLinesPerDocument, kProcessDate);
}

// One listing through the client: the rows into a column store, or in the older form.
double listOnce(AppServerClient& client, bool columns, int& rows, size_t* bytes = nullptr) {
    const QList<WireParam> params = {
        {QStringLiteral("P_COD_EMPR"), 4, 1, Variant::FromInt16(1)},
        {QStringLiteral("P_FEC_PROC"), 11, 1, Variant::FromDate(EncodeDate(2024, 3, 31))}};
    TColumnStore store;
    int received = 0;
    ProviderSink sink;
    if (columns)
        sink.columns = &store;
    else
        sink.row = [&received](QList<Variant>&&) { ++received; };
    const auto start = std::chrono::steady_clock::now();
    client.openProvider(QStringLiteral("DtsPNmSapMc"), QString::fromLatin1(kListing), params, sink);
    const double seconds = secondsSince(start);
    rows = columns ? store.RowCount() : received;
    if (bytes)
        *bytes = store.ResidentBytes();
    return seconds;
}

double sqliteOnce(const fs::path& database) {
    const std::string command = "sqlite3 '" + database.string() +
                                "' \"SELECT * FROM NM_SAPMC WHERE COD_EMPR = 1 AND FEC_PROC = '" +
                                kProcessDate + "'\" > /dev/null";
    const auto start = std::chrono::steady_clock::now();
    const int status = std::system(command.c_str());
    const double seconds = secondsSince(start);
    return status == 0 ? seconds : -1;
}

} // namespace

int main(int argc, char** argv) {
    const bench::BenchOptions options =
        bench::ParseBenchOptions(argc, argv, "/tmp/qv-provider-stream-bench-XXXXXX");
    const fs::path& folder = options.folder;
    const bool keep = options.keep;
    const int runs = options.runs;
    fs::create_directories(folder / "salida");
    fs::create_directories(folder / "publico");
    const fs::path database = folder / "carga.db";
    if (!fs::exists(database)) {
        const auto built = std::chrono::steady_clock::now();
        buildDatabase(database, folder);
        std::printf("database: %d records, built in %.1f s\n", kDocuments * kLinesPerDocument,
                    secondsSince(built));
    }

    int code = 0;
    try {
        bench::ServeProcess server(QV_SERVER_EXECUTABLE, database.string(),
                                   (folder / "salida").string());
        grpc::ChannelArguments arguments;
        arguments.SetMaxReceiveMessageSize(64 * 1024 * 1024);
        const std::string address = server.address();
        AppServerClient client(
            [address, arguments] {
                return grpc::CreateCustomChannel(address, grpc::InsecureChannelCredentials(),
                                                 arguments);
            },
            QString::fromStdString(address), std::chrono::minutes(10));
        client.login(QStringLiteral("ANA"), QString::fromLatin1(kPassword), 1,
                     QStringLiteral("QVorpane"), {});
        std::vector<double> columnSeconds, rowSeconds, sqliteSeconds;
        int columnRows = 0;
        int rowRows = 0;
        size_t storeBytes = 0;
        for (int run = 0; run < runs; ++run) {
            sqliteSeconds.push_back(sqliteOnce(database));
            columnSeconds.push_back(listOnce(client, true, columnRows, &storeBytes));
            rowSeconds.push_back(listOnce(client, false, rowRows));
        }
        const double sqlite = bench::Median(sqliteSeconds);
        const double columns = bench::Median(columnSeconds);
        const double rowsForm = bench::Median(rowSeconds);
        std::printf("sqlite3 reading the rows (median of %d):          %.3f s\n", runs, sqlite);
        std::printf("provider over TCP, column batches into the store: %.3f s (%d rows), "
                    "%.2f times sqlite3 (goal at most 1.0)\n",
                    columns, columnRows, columns / sqlite);
        std::printf("the column store holds %.0f bytes per row\n",
                    columnRows > 0 ? static_cast<double>(storeBytes) / columnRows : 0.0);
        std::printf("provider over TCP, a message per row (older form): %.3f s (%d rows), "
                    "%.2f times sqlite3\n",
                    rowsForm, rowRows, rowsForm / sqlite);
        client.logout();
    } catch (const std::exception& e) {
        std::cerr << "bench_provider_stream: " << e.what() << '\n';
        code = 1;
    }
    if (!keep)
        fs::remove_all(folder);
    return code;
}
