// The server on PostgreSQL at scale, on the tests' own cluster (a Unix socket in the build
// folder). Prints, in one run:
//  - the generation of 1,000,000 records (10,000 documents) against psql's
//    "\copy (select ...) to stdout csv" of the same rows, their ratio and the generation's
//    peak resident memory (the generation runs in a child process of its own), on both
//    shapes of texts (a distinct remark on every line, then the same few): the medians of
//    five rounds of each, taking turns;
//  - the provider streaming 100,000 rows to a client, PostgreSQL against SQLite;
//  - eight generations of 100,000 records at once (eight companies) on two serve processes
//    against one generation alone.
//
//   bench_postgres [--folder DIR] [--keep]
#include "core/timestamptext.h"
#include "db/database.h"
#include "db/schema.h"
#include "demo/demo_data.h"
#include "generation/sap_generator.h"
#include "qvorpane.grpc.pb.h"
#include "rpc/app_server.h"
#include "support/benchoptions.h"
#include "support/calls.h"
#include "support/generationchild.h"
#include "support/loadrecords.h"
#include "support/pg_test_cluster.h"
#include "support/serveprocess.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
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

constexpr const char* kPassword = "clave de la prueba de carga";
constexpr const char* kBigDate = "2024-03-31 00:00:00";   // 1,000,000 records of company 1
constexpr const char* kSmallDate = "2024-04-30 00:00:00"; // 100,000 of each company
constexpr int kCompanies = 8;                             // companies 1 and 3 to 9
constexpr int kRounds = 5; // of the generation and of psql's copy, taking turns
// The columns copied unchanged from company 1's rows. COD_EMPR and FEC_PROC are left out because
// the copy gives them new values. One list serves as both target and source, so the two orders
// cannot drift apart.
constexpr const char* kColumns =
    "FEC_DOCU, IDE_DOCU, COD_CONC, TIP_REGI, CLA_CONT, MAN_SCME, COD_CUEN, COD_CCOS, COD_UNEG, "
    "TIP_CONT, TIP_MANO, NIT_TERC, VAL_TRAN, NAT_TRAN, OBS_ERVA, ACT_USUA, ACT_HORA, ACT_ESTA";

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The listing parameter and Procesar both take their date as a day number in a double.
double dayOf(int year, int month, int day) {
    return static_cast<double>(OleDayOfCivil(year, month, day));
}

// Index 0 gives company 1, index 1 gives 3 and index 7 gives 9; 2 is skipped. The result has to
// stay within company 1 and the generate_series(3, 9) rows that buildPostgres adds, so a larger
// kCompanies needs a wider series too.
int companyOf(int index) {
    return index == 0 ? 1 : index + 2;
}

// The demo, 1,000,000 records on one date and 100,000 of each of eight companies on another.
void buildPostgres(const std::string& database, const fs::path& folder) {
    auto db = OpenDatabase(database);
    CreateReaderRoles(*db);
    LoadDemoData(*db, {(folder / "publico").string(), kPassword, PasswordCost::Minimum});
    bench::InsertLoadRecords(*db, 10000, 100, kBigDate);
    Transaction transaction(*db);
    db->executeScript(
        "INSERT INTO GN_EMPRE (COD_EMPR, NOM_EMPR, NIT_EMPR, PAI_EMPR) SELECT g, 'Empresa ' || g, "
        "'90000000' || g, 169 FROM generate_series(3, 9) g; "
        "INSERT INTO GN_USEMP (COD_USUA, COD_EMPR) SELECT 'ANA', g FROM generate_series(3, 9) g; "
        "INSERT INTO NM_SAPCF (COD_EMPR, BUKRS, CTA_COMP) SELECT g, 'CO' || g, '29059501' "
        "FROM generate_series(3, 9) g; "
        "INSERT INTO GN_PAKAC (COD_EMPR, USA_RFTP) SELECT g, 'N' FROM generate_series(3, 9) g");
    for (int i = 0; i < kCompanies; ++i)
        db->executeScript("INSERT INTO NM_SAPMC (COD_EMPR, FEC_PROC, " + std::string(kColumns) +
                          ") SELECT " + std::to_string(companyOf(i)) + ", '" + kSmallDate + "', " +
                          kColumns + " FROM NM_SAPMC WHERE COD_EMPR = 1 AND FEC_PROC = '" +
                          kBigDate + "' AND IDE_DOCU <= 1000");
    transaction.commit();
    // Settled as the other shape's table is: otherwise the generation, measured first, pays
    // for setting the fresh rows' visibility bits and psql's copy after it does not.
    db->executeScript("SET client_min_messages = error");
    db->executeScript("VACUUM ANALYZE");
}

// The records of the large date again, in the other shape of texts.
void reshapeBigDate(const std::string& database, bench::TextShape shape) {
    auto db = OpenDatabase(database);
    db->executeScript(std::string("DELETE FROM NM_SAPMC WHERE COD_EMPR = 1 AND FEC_PROC = '") +
                      kBigDate + "'");
    bench::AddLoadRecords(*db, 10000, 100, kBigDate, shape);
    db->executeScript("SET client_min_messages = error");
    db->executeScript("VACUUM ANALYZE NM_SAPMC");
}

// psql's copy of the large date's rows to a file of `output`'s folder; its seconds, or a
// negative number when it failed.
double psqlCopy(const std::string& database, const fs::path& output) {
    const fs::path csv = output.parent_path() / "export.csv";
    const std::string copy = std::string("psql -X -q '") + database +
                             "' -c \"\\copy (SELECT * FROM NM_SAPMC WHERE COD_EMPR = 1 AND "
                             "FEC_PROC = '" +
                             kBigDate + "') to stdout csv\" > '" + csv.string() + "'";
    const auto copying = std::chrono::steady_clock::now();
    const int status = std::system(copy.c_str());
    const double seconds = secondsSince(copying);
    const bool copied = status == 0 && fs::exists(csv) && fs::file_size(csv) > 0;
    fs::remove(csv);
    return copied ? seconds : -1;
}

// The generation and psql's copy take turns, kRounds of each on the same settled table: one
// pair alone swings with the load of the shared machine more than the code moves it.
void generation(const std::string& database, const fs::path& output, bench::TextShape shape) {
    const char* name = bench::ShapeName(shape);
    std::vector<double> generations, copies;
    bench::ChildGeneration last;
    long peak = 0;
    bool copied = true, generated = true;
    for (int round = 1; round <= kRounds; ++round) {
        last = bench::GenerateInChild(database, output);
        const double copySeconds = psqlCopy(database, output);
        generated = generated && last.result >= 0;
        copied = copied && copySeconds > 0;
        peak = std::max(peak, last.peakKilobytes);
        generations.push_back(last.seconds);
        copies.push_back(copySeconds);
        std::printf("%s texts, round %d of %d: generation %.3f s, psql %.3f s\n", name, round,
                    kRounds, last.seconds, copySeconds);
        std::fflush(stdout);
    }
    const double generationSeconds = bench::Median(generations);
    const double copySeconds = bench::Median(copies);
    std::printf("%s texts: Procesar result %d: %s\n", name, last.result, last.summary.c_str());
    if (!generated)
        std::printf("%s texts: a generation failed\n", name);
    // The medians of the rounds.
    std::printf("row generation of 1,000,000 records on PostgreSQL, %s texts: %.3f s against "
                "psql \\copy of the same rows to csv %.3f s%s: ratio %.2f (goal at most 1.0)\n",
                name, generationSeconds, copySeconds, copied ? "" : " (failed)",
                generationSeconds / copySeconds);
    std::printf("%s texts: peak resident memory of the generation: %.1f MB (goal under 200 MB)\n",
                name, static_cast<double>(peak) / 1024);
}

// Reads a whole listing of the provider; its rows.
size_t streamRows(wire::AppServer::Stub& stub, const wire::LoginReply& session) {
    wire::OpenProviderRequest request;
    request.set_provider("DtsPNmSapMc");
    request.set_command_text(bench::kFormQuery);
    auto* company = request.add_params();
    company->set_name("P_COD_EMPR");
    company->mutable_value()->set_int32(1);
    auto* date = request.add_params();
    date->set_name("P_FEC_PROC");
    date->set_type(wire::FIELD_DATETIME);
    date->mutable_value()->set_date(dayOf(2024, 4, 30));
    grpc::ClientContext context;
    // A server that stops answering ends the call with an error after five minutes instead of
    // hanging the run.
    context.set_deadline(std::chrono::system_clock::now() + std::chrono::minutes(5));
    context.AddMetadata("x-qv-session", session.session_token());
    auto reader = stub.OpenProvider(&context, request);
    size_t rows = 0;
    wire::DataPacketPart part;
    // Parts without rows add nothing to the count. Read also returns false when the call breaks
    // off, so only the status from Finish tells whether the listing came to its end.
    while (reader->Read(&part))
        rows += part.has_rows() ? static_cast<size_t>(part.rows().rows_size()) : 0;
    const grpc::Status status = reader->Finish();
    if (!status.ok())
        std::cerr << "listing failed: " << status.error_message() << '\n';
    return rows;
}

// Server and client share this process, and the options differ only in the database, so the two
// results can be compared. The first listing is not timed; it fills the caches, and `rows`
// receives the count of the second.
double streaming(const std::string& database, const fs::path& output, size_t& rows) {
    ServerOptions options;
    options.databasePath = database;
    options.outputFolder = output.string();
    options.passwordCost = PasswordCost::Minimum;
    options.logSink = [](const std::string&) {};
    auto host = AppServerHost::StartInProcess(options);
    auto stub = wire::AppServer::NewStub(host->inProcessChannel());
    wire::LoginReply session;
    bench::LogIn(*stub, "ANA", kPassword, session);
    streamRows(*stub, session); // warm
    const auto start = std::chrono::steady_clock::now();
    rows = streamRows(*stub, session);
    return secondsSince(start);
}

// One generation of company `company` on the small date through `address`; its seconds.
double generateOn(const std::string& address, int company) {
    auto stub =
        wire::AppServer::NewStub(grpc::CreateChannel(address, grpc::InsecureChannelCredentials()));
    wire::LoginReply session;
    // Log-in comes before the clock starts, so the seconds returned cover Procesar alone. A
    // refused log-in returns -1 instead of a time.
    if (const auto status =
            bench::LogIn(*stub, "ANA", kPassword, session, std::chrono::seconds(60), company);
        !status.ok()) {
        std::cerr << "log-in refused: " << status.error_message() << '\n';
        return -1;
    }
    const auto start = std::chrono::steady_clock::now();
    const auto answer =
        bench::Procesar(*stub, session, bench::kFormQuery, dayOf(2024, 4, 30), "SAPNOMINA");
    if (!answer.status.ok() || answer.head.result().int32() != 0)
        std::cerr << "Procesar of company " << company << " failed\n";
    return secondsSince(start);
}

// Takes the time of one generation alone after a warming run, then starts the eight together and
// compares the whole span with that single time.
void concurrent(const std::string& database, const fs::path& output) {
    bench::ServeProcess first(QV_SERVER_EXECUTABLE, database, output.string(), {}, false);
    bench::ServeProcess second(QV_SERVER_EXECUTABLE, database, output.string(), {}, false);
    generateOn(first.address(), 1); // warm
    const double alone = generateOn(first.address(), 1);
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::future<double>> runs;
    for (int i = 0; i < kCompanies; ++i)
        runs.push_back(std::async(std::launch::async, [&, i] {
            // Even indexes go to the first server (companies 1, 4, 6 and 8) and odd ones to the
            // second (3, 5, 7 and 9), four on each.
            return generateOn(i % 2 ? second.address() : first.address(), companyOf(i));
        }));
    double slowest = 0;
    for (auto& run : runs)
        slowest = std::max(slowest, run.get());
    // Taken after every get() has returned, so it spans the first launch to the last finish,
    // log-ins included, while `alone` and `slowest` leave the log-ins out.
    const double all = secondsSince(start);
    // Both servers stop before main drops the database: PostgreSQL refuses a plain DROP DATABASE
    // while sessions are connected to it.
    first.stop();
    second.stop();
    std::printf("one generation of 100,000 records alone: %.3f s\n", alone);
    std::printf("eight at once (eight companies) on two instances: %.3f s in all, the slowest "
                "%.3f s (%.2f times one alone)\n",
                all, slowest, all / alone);
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "--run") == 0)
        return bench::RunGenerationChild(argv[2], argv[3], kPassword, dayOf(2024, 3, 31));
    const bench::BenchOptions options =
        bench::ParseBenchOptions(argc, argv, "/tmp/qv-postgres-bench-XXXXXX");
    const fs::path& folder = options.folder;
    const bool keep = options.keep;
    const fs::path output = folder / "salida";
    fs::create_directories(output);
    const std::string database = test::PgTestCluster::CreateDatabase();
    const auto built = std::chrono::steady_clock::now();
    buildPostgres(database, folder);
    std::printf("PostgreSQL database built in %.1f s\n", secondsSince(built));
    std::fflush(stdout);

    generation(database, output, bench::TextShape::Distinct);
    std::fflush(stdout);
    reshapeBigDate(database, bench::TextShape::Repeated);
    generation(database, output, bench::TextShape::Repeated);
    std::fflush(stdout);

    const fs::path sqlite = folder / "carga.db";
    {
        auto db = OpenDatabase(sqlite.string());
        CreateSchema(*db);
        LoadDemoData(*db, {(folder / "publico").string(), kPassword, PasswordCost::Minimum});
        bench::InsertLoadRecords(*db, 1000, 100, kSmallDate);
    }
    size_t pgRows = 0, sqliteRows = 0;
    const double pg = streaming(database, output, pgRows);
    const double lite = streaming(sqlite.string(), output, sqliteRows);
    std::printf("provider streaming %zu rows on PostgreSQL: %.3f s; %zu rows on SQLite: %.3f s "
                "(%.2f times)\n",
                pgRows, pg, sqliteRows, lite, pg / lite);
    std::fflush(stdout);

    concurrent(database, output);
    if (keep) {
        std::printf("kept: %s and %s\n", database.c_str(), folder.c_str());
        return 0;
    }
    test::PgTestCluster::DropDatabase(database);
    fs::remove_all(folder);
    return 0;
}
