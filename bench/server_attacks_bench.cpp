// One user attacks a real qvorpane-server process (serve, default settings, demo data):
//
//   flood:  two sessions run four endless queries each, two more hold four streams each that
//           they never read, and twenty-five more sessions keep opening more; meanwhile
//           another user logs in and lists 2,400 records. Prints those times, idle and under
//           the flood.
//   unread streams: a thousand streams held open and never read (a server with readers
//           enough and no limit of calls per user); meanwhile another user logs in and lists.
//   log-in flood: 200 clients from 16 loopback addresses log in nonstop under made-up names
//           with wrong passwords; meanwhile another user, from an address of its own, logs
//           in and lists. Prints those times, idle and under the flood.
//   memory: a fresh server for each attack (huge printf and format values, many values at
//           the limit, a record query joined with itself in a generation). Prints the
//           server's peak resident memory above its idle size.
//
//   bench_server_attacks [--folder DIR] [--keep] [--rounds N] [--server FILE] [--connections N]
//                        [--case flood|streams|logins|memory]
//
// --server runs another build of qvorpane-server (an older one, to compare); --connections
// gives serve --database-connections (8: what a machine of four cores or less gets).
#include "qvorpane.grpc.pb.h"
#include "support/calls.h"
#include "support/serveprocess.h"
#include "support/sourcerelay.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <grpcpp/grpcpp.h>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
namespace wire = qvorpane::wire;
namespace bench = qv::server::bench;

namespace {

constexpr const char* kPassword = "clave del banco de ataques";
// Day counts whose day 0 is 30/12/1899; 45322 + 29 = 45351, from one month end to the next in a
// leap year.
constexpr double kFirstDate = 45322;  // 31/01/2024
constexpr double kSecondDate = 45351; // 29/02/2024
constexpr const char* kListing = "SELECT * \r\nFROM NM_SAPMC\r\nWHERE COD_EMPR = :P_COD_EMPR\r\n"
                                 "  AND FEC_PROC = :P_FEC_PROC\r\n";
// The first row needs no table, while the second counts each combination of three records: with
// 2,400 records that is 2,400 * 2,400 * 2,400 = 13,824,000,000. So the call can begin to answer
// and then keep its query busy.
constexpr const char* kHeavyQuery =
    "SELECT 1 AS N UNION ALL SELECT COUNT(*) FROM NM_SAPMC a, NM_SAPMC b, NM_SAPMC c";
// Each pair of records is a row, so 2,400 records would give 5,760,000 rows of double width, far
// more than a stream that nobody reads can push into its buffers.
constexpr const char* kHugeListing = "SELECT a.*, b.* FROM NM_SAPMC a, NM_SAPMC b";

// A million rows of one digit, from no table (whose pages each reader would cache).
std::string manyNarrowRows() {
    std::string digits = "SELECT 0 AS x";
    for (int digit = 1; digit < 10; ++digit)
        digits += " UNION ALL SELECT " + std::to_string(digit);
    std::string text = "SELECT a.x FROM (" + digits + ") a";
    for (const char* name : {"b", "c", "d", "e", "f"})
        text += std::string(", (") + digits + ") " + name;
    return text;
}

// This and databaseConnections are set by main from the command line before the first Server is
// built, whose constructor reads them.
const char* serverExecutable = QV_SERVER_EXECUTABLE;
std::string databaseConnections = "0";

double millisecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

// A qvorpane-server serve process on the demo database.
class Server {
  public:
    explicit Server(const fs::path& folder, std::vector<std::string> settings = {})
        : m_process(serverExecutable, (folder / "qv.db").string(), (folder / "salida").string(),
                    withConnections(std::move(settings))) {
        grpc::ChannelArguments arguments;
        arguments.SetMaxReceiveMessageSize(64 * 1024 * 1024);
        m_channel = grpc::CreateCustomChannel(m_process.address(),
                                              grpc::InsecureChannelCredentials(), arguments);
        m_stub = wire::AppServer::NewStub(m_channel);
    }
    ~Server() { m_process.stop(SIGKILL); } // no grace for the flood's calls

    wire::AppServer::Stub& stub() { return *m_stub; }
    const std::string& address() const { return m_process.address(); }

    // From the server's /proc status, in megabytes: "VmRSS" now or "VmHWM" the peak.
    double memory(const char* field) const { return statusField(field) / 1024; }

    // The server's threads now.
    int threads() const { return static_cast<int>(statusField("Threads:")); }

    // Makes the peak ("VmHWM") start again from the present size.
    void resetPeak() const {
        // The temporary stream is flushed and closed at the end of this statement, so the reset is
        // done before the caller reads any size.
        std::ofstream("/proc/" + std::to_string(m_process.pid()) + "/clear_refs") << "5";
    }

  private:
    // A number of the server's /proc status; -1 when missing.
    double statusField(const char* field) const {
        std::ifstream status("/proc/" + std::to_string(m_process.pid()) + "/status");
        for (std::string line; std::getline(status, line);) {
            if (line.rfind(field, 0) == 0)
                return std::atof(line.c_str() + std::strlen(field) + 1);
        }
        return -1;
    }

    static std::vector<std::string> withConnections(std::vector<std::string> settings) {
        if (std::find(settings.begin(), settings.end(), "--database-connections") ==
            settings.end()) {
            settings.push_back("--database-connections");
            settings.push_back(databaseConnections);
        }
        return settings;
    }

    bench::ServeProcess m_process;
    std::shared_ptr<grpc::Channel> m_channel;
    std::unique_ptr<wire::AppServer::Stub> m_stub;
};

void prepare(grpc::ClientContext& context, const std::string& token) {
    // The deadline is a fixed moment, not a wait per read: the five minutes of a held stream run
    // from its opening, even while nobody reads it.
    context.set_deadline(std::chrono::system_clock::now() + std::chrono::minutes(5));
    if (!token.empty())
        context.AddMetadata("x-qv-session", token);
}

// Returns the refusal as a status so that measureOtherUser can time and print it; login below
// throws instead, for sessions the attacks cannot do without.
grpc::Status tryLogin(Server& server, const std::string& user, wire::LoginReply& reply) {
    return bench::LogIn(server.stub(), user, kPassword, reply, std::chrono::minutes(5));
}

wire::LoginReply login(Server& server, const std::string& user) {
    wire::LoginReply reply;
    const grpc::Status status = tryLogin(server, user, reply);
    if (!status.ok())
        throw std::runtime_error("log-in refused: " + status.error_message());
    return reply;
}

wire::Param param(const std::string& name, wire::Value value) {
    wire::Param p;
    p.set_name(name);
    p.set_direction(wire::PARAM_INPUT);
    *p.mutable_value() = std::move(value);
    return p;
}

// A provider call of DtsPNmSapMc that is read only when asked to.
class Call {
  public:
    Call(Server& server, const std::string& token, const std::string& text, double date = 0) {
        wire::OpenProviderRequest request;
        request.set_provider("DtsPNmSapMc");
        request.set_command_text(text);
        if (date > 0) {
            wire::Value company, day;
            company.set_int16(1);
            day.set_date(date);
            *request.add_params() = param("P_COD_EMPR", company);
            *request.add_params() = param("P_FEC_PROC", day);
        }
        prepare(m_context, token);
        m_reader = server.stub().OpenProvider(&m_context, request);
    }
    void waitUntilAnswered() { m_reader->WaitForInitialMetadata(); }
    // Reads to the end: the rows read and the status.
    std::pair<size_t, grpc::Status> finish() {
        wire::DataPacketPart part;
        size_t rows = 0;
        while (m_reader->Read(&part))
            rows += part.has_rows() ? part.rows().rows_size() : 0;
        return {rows, m_reader->Finish()};
    }
    grpc::Status cancel() {
        m_context.TryCancel();
        return finish().second;
    }
    // Whether a first part comes (the call is served, not refused).
    bool answers() {
        wire::DataPacketPart part;
        return m_reader->Read(&part);
    }
    // A refused call's status, or CANCELLED for one that began to answer (then cancelled).
    grpc::Status firstAnswer() {
        wire::DataPacketPart part;
        return m_reader->Read(&part) ? cancel() : m_reader->Finish();
    }

  private:
    // A ClientContext serves one call and cannot be moved, which is why flood keeps its calls
    // behind unique_ptr. Declared before the reader, it is destroyed after it, as the reader uses
    // it.
    grpc::ClientContext m_context;
    std::unique_ptr<grpc::ClientReader<wire::DataPacketPart>> m_reader;
};

struct Times {
    std::vector<double> login, listing;
};

// A failure is timed too, until it comes, and printed.
void measureOtherUser(Server& server, int rounds, Times& times) {
    for (int i = 0; i < rounds; ++i) {
        auto start = std::chrono::steady_clock::now();
        wire::LoginReply reply;
        const grpc::Status loggedIn = tryLogin(server, "LUIS", reply);
        times.login.push_back(millisecondsSince(start));
        // Without a token there is nothing to list, so the round ends here and times.listing can
        // hold fewer values than times.login.
        if (!loggedIn.ok()) {
            std::printf("  log-in failed: %s\n", loggedIn.error_message().c_str());
            continue;
        }
        start = std::chrono::steady_clock::now();
        // The call is opened and read to its end within this statement, so the time covers both
        // the first answer and the transfer of the rows.
        const auto [rows, status] =
            Call(server, reply.session_token(), kListing, kSecondDate).finish();
        times.listing.push_back(millisecondsSince(start));
        if (!status.ok() || rows != 2400)
            std::printf("  listing failed: %zu rows, %s\n", rows, status.error_message().c_str());
    }
}

// Sorts its own copy. Index size / 2 is the fifth of nine values and the third of four, the upper
// of the two middle ones. The list is empty when no log-in succeeded, hence "none".
std::string summary(std::vector<double> values) {
    if (values.empty())
        return "none";
    std::sort(values.begin(), values.end());
    char text[128];
    std::snprintf(text, sizeof text, "median %.1f ms, max %.1f ms", values[values.size() / 2],
                  values.back());
    return text;
}

void flood(const fs::path& folder, int rounds) {
    Server server(folder);
    Times idle, flooded;
    // The idle figures must be taken before the first held call, on the same server that is
    // flooded afterwards.
    measureOtherUser(server, rounds, idle);
    const double idleMb = server.memory("VmRSS:");

    // Declared after the server so that the calls are destroyed before the process and channel
    // they use.
    std::vector<std::unique_ptr<Call>> held;
    for (int session = 0; session < 2; ++session) {
        const std::string token = login(server, "ANA").session_token();
        for (int i = 0; i < 4; ++i)
            held.push_back(std::make_unique<Call>(server, token, kHeavyQuery));
    }
    std::string streaming;
    for (int session = 0; session < 2; ++session) {
        streaming = login(server, "ANA").session_token();
        for (int i = 0; i < 4; ++i)
            held.push_back(std::make_unique<Call>(server, streaming, kHugeListing));
    }
    // Without this wait the flooded measurement could start before the server had taken up the
    // eight queries and eight streams.
    for (auto& call : held)
        call->waitUntilAnswered();

    // More streams, never read, from sessions enough to pass any limit of one session, all the
    // while the other user works.
    constexpr int kMoreSessions = 25;
    std::vector<std::string> moreSessions;
    // These log-ins finish before the thread starts, so they are no part of the flood, and the
    // list no longer changes while the thread reads it without a lock.
    for (int session = 0; session < kMoreSessions; ++session)
        moreSessions.push_back(login(server, "ANA").session_token());
    std::atomic<bool> flooding{true};
    std::atomic<int> attempted{0}, refused{0};
    std::thread more([&] {
        // The flag is looked at only between batches, so join below waits until the batch in
        // progress has had its answers.
        while (flooding) {
            std::vector<std::unique_ptr<Call>> batch;
            // The whole batch is opened before any answer is taken, so its calls compete with one
            // another: 100 calls over 25 sessions are four at a time for each session.
            for (int i = 0; i < 100; ++i)
                batch.push_back(std::make_unique<Call>(
                    server, moreSessions[static_cast<size_t>(i % kMoreSessions)], kHugeListing));
            for (auto& call : batch) {
                const grpc::Status status = call->firstAnswer();
                ++attempted;
                // Adds 1 for a RESOURCE_EXHAUSTED status and 0 for anything else, so other
                // failures show only in the number attempted.
                refused += status.error_code() == grpc::StatusCode::RESOURCE_EXHAUSTED;
            }
        }
    });
    // At most a minute: a server without the limits makes each of them wait for a connection.
    const auto floodStart = std::chrono::steady_clock::now();
    // Both waits count from floodStart and share the one minute: if the first wait and the
    // measurement have used it up, the second returns at once whatever the count.
    const auto waitFor = [&](int count) {
        while (attempted < count && millisecondsSince(floodStart) < 60000)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    };
    // The measurement begins once a first full batch has been answered; the later wait for 1,000
    // keeps the flood going for ten batches in all, if time allows.
    waitFor(100);
    measureOtherUser(server, rounds, flooded);
    waitFor(1000);
    flooding = false;
    more.join();
    // The thread has been joined, so the extra streams have ended, but the held calls are still
    // open: this is the memory that they make the server keep.
    const double floodMb = server.memory("VmRSS:");
    for (auto& call : held)
        call->cancel();

    std::printf("flood: 8 endless queries, 8 unread streams, %d more streams opened from %d "
                "sessions (%d refused)\n",
                attempted.load(), kMoreSessions, refused.load());
    std::printf("  another user's log-in, idle:        %s\n", summary(idle.login).c_str());
    std::printf("  another user's log-in, flooded:     %s (goal under 1000 ms)\n",
                summary(flooded.login).c_str());
    std::printf("  another user's listing, idle:       %s\n", summary(idle.listing).c_str());
    std::printf("  another user's listing, flooded:    %s (goal under 1000 ms)\n",
                summary(flooded.listing).c_str());
    std::printf("  server resident memory: idle %.1f MB, flooded %.1f MB\n", idleMb, floodMb);
}

// A thousand streams that their client never reads, held open (the server started with
// readers enough and no limit of calls per session or user, so that none is refused), while
// another user logs in and lists.
void unreadStreams(const fs::path& folder, int rounds) {
    constexpr int kStreams = 1000;
    Server server(folder, {"--database-connections", "1400", "--calls-per-session", "0",
                           "--calls-per-user", "0"});
    Times idle, flooded;
    measureOtherUser(server, rounds, idle);
    const int idleThreads = server.threads();
    const std::string token = login(server, "ANA").session_token();
    // Narrow rows and no table, so that a thousand fit in the memory of a shared machine. A hundred
    // at a time: more at once from one address than its share of the waiting calls would be
    // refused.
    const std::string narrow = manyNarrowRows();
    std::vector<std::unique_ptr<Call>> streams;
    int answering = 0;
    while (streams.size() < kStreams) {
        const size_t first = streams.size();
        for (int i = 0; i < 100; ++i)
            streams.push_back(std::make_unique<Call>(server, token, narrow));
        for (size_t i = first; i < streams.size(); ++i)
            answering += streams[i]->answers(); // then read no more
    }
    const int floodThreads = server.threads();
    measureOtherUser(server, rounds, flooded);
    const double floodMb = server.memory("VmRSS:");
    for (auto& stream : streams)
        stream->cancel();
    std::printf("unread streams: %d opened, %d of them served and then left unread\n", kStreams,
                answering);
    std::printf("  server threads: idle %d, with the streams %d; resident memory %.1f MB\n",
                idleThreads, floodThreads, floodMb);
    std::printf("  another user's log-in, idle:        %s\n", summary(idle.login).c_str());
    std::printf("  another user's log-in, streams:     %s (goal: median at most 3 times idle, "
                "none refused)\n",
                summary(flooded.login).c_str());
    std::printf("  another user's listing, idle:       %s\n", summary(idle.listing).c_str());
    std::printf("  another user's listing, streams:    %s\n", summary(flooded.listing).c_str());
}

// 200 clients from 16 addresses log in nonstop under made-up names with wrong passwords, while
// another user, from an address of its own, logs in and lists.
void logInFlood(const fs::path& folder, int rounds) {
    Server server(folder);
    Times idle, flooded;
    measureOtherUser(server, rounds, idle);
    const int port = std::atoi(server.address().substr(server.address().rfind(':') + 1).c_str());
    constexpr int kAddresses = 16, kClients = 200;
    std::vector<std::unique_ptr<bench::SourceRelay>> relays;
    for (int i = 0; i < kAddresses; ++i)
        relays.push_back(
            std::make_unique<bench::SourceRelay>("127.0.0." + std::to_string(20 + i), port));
    std::atomic<bool> flooding{true};
    std::atomic<int> checked{0}, refused{0}, failed{0};
    std::vector<std::thread> clients;
    for (int c = 0; c < kClients; ++c)
        clients.emplace_back([&, c] {
            grpc::ChannelArguments arguments;
            arguments.SetInt(GRPC_ARG_USE_LOCAL_SUBCHANNEL_POOL, 1); // a connection of its own
            auto stub = wire::AppServer::NewStub(
                grpc::CreateCustomChannel(relays[static_cast<size_t>(c % kAddresses)]->address(),
                                          grpc::InsecureChannelCredentials(), arguments));
            for (int n = 0; flooding; ++n) {
                wire::LoginReply reply;
                const grpc::Status status =
                    bench::LogIn(*stub, "Z" + std::to_string(c) + "_" + std::to_string(n),
                                 "adivina", reply, std::chrono::seconds(30));
                if (status.error_code() == grpc::StatusCode::UNAUTHENTICATED)
                    ++checked;
                else if (status.error_code() == grpc::StatusCode::RESOURCE_EXHAUSTED)
                    ++refused;
                else
                    ++failed;
            }
        });
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const int before = checked + refused + failed;
    const auto start = std::chrono::steady_clock::now();
    measureOtherUser(server, rounds, flooded);
    const double seconds = millisecondsSince(start) / 1000;
    const int during = checked + refused + failed - before;
    flooding = false;
    for (auto& client : clients)
        client.join();
    std::printf("log-in flood: %d clients from %d addresses, %.0f attempts/s while measured "
                "(%d checked, %d refused at once, %d failed otherwise, in all)\n",
                kClients, kAddresses, during / std::max(seconds, 0.001), checked.load(),
                refused.load(), failed.load());
    std::printf("  another user's log-in, idle:        %s\n", summary(idle.login).c_str());
    std::printf("  another user's log-in, flooded:     %s (goal: median at most 3 times idle, "
                "none refused)\n",
                summary(flooded.login).c_str());
    std::printf("  another user's listing, idle:       %s\n", summary(idle.listing).c_str());
    std::printf("  another user's listing, flooded:    %s\n", summary(flooded.listing).c_str());
}

// What a Procesar answered: its text.
std::string procesar(Server& server, const wire::LoginReply& caller, const std::string& query,
                     double date) {
    // A failed call gives its error text in place of the answer, so memoryAttacks prints either
    // one the same way. A reply with fewer than three arguments gives an empty text.
    const bench::ProcesarAnswer answer =
        bench::Procesar(server.stub(), caller, query, date, "SAP", std::chrono::minutes(5));
    if (!answer.status.ok())
        return answer.status.error_message();
    return answer.head.arguments_size() > 2 ? answer.head.arguments(2).ole_str() : std::string();
}

// The separator goes before each term but the first: "x" three times with ", " gives "x, x, x",
// and a count of 0 gives an empty text.
std::string many(const std::string& term, const std::string& separator, size_t count) {
    std::string text;
    for (size_t i = 0; i < count; ++i)
        text += (i ? separator : std::string()) + term;
    return text;
}

void memoryAttacks(const fs::path& folder) {
    struct Attack {
        const char* name;
        std::string query;
        double date; // > 0: a generation of that date, else a listing
    };
    // Builds 32,000 characters but yields only their number, so the sum stays small while the work
    // is large. The term has 34 characters and its separator 3, so (32,768 - 10) / 37 = 885 terms
    // fit; with "SELECT " the text has 32,749 characters, just below 32 * 1024.
    const std::string term = "length(printf('%.*c', 32000, 'x'))";
    // Joining records with themselves multiplies them: a document of 1,200 records becomes 1,200 *
    // 1,200 = 1,440,000 lines. The 600 values of 32,000 characters make a single row of
    // 19,200,000.
    const Attack attacks[] = {
        {"printf with a width of 10^9", "SELECT printf('%.*c', 1000000000, 'x')", 0},
        {"two formats of width 10^9 in one row",
         "SELECT format('%1000000000d', 1), format('%1000000000d', 2)", 0},
        {"as many values at the limit as the text allows",
         "SELECT " + many(term, " + ", (32 * 1024 - 10) / (term.size() + 3)), 0},
        {"600 values at the limit in one row",
         "SELECT " + many("printf('%.*c', 32000, 'x')", ", ", 600), 0},
        {"records joined with themselves (one document of 1,440,000 lines)",
         "SELECT a.* FROM NM_SAPMC a JOIN NM_SAPMC b ON b.FEC_PROC = a.FEC_PROC AND "
         "b.IDE_DOCU = a.IDE_DOCU WHERE a.COD_EMPR = :P_COD_EMPR AND a.FEC_PROC = :P_FEC_PROC",
         kSecondDate},
        {"all records of a date joined with all (documents of 20,000 lines)",
         "SELECT a.* FROM NM_SAPMC a JOIN NM_SAPMC b ON b.FEC_PROC = a.FEC_PROC "
         "WHERE a.COD_EMPR = :P_COD_EMPR AND a.FEC_PROC = :P_FEC_PROC",
         kFirstDate},
    };
    std::printf("memory: peak resident memory of the server above idle (goal under 256 MB)\n");
    for (const Attack& attack : attacks) {
        Server server(folder);
        const wire::LoginReply ana = login(server, "ANA");
        // Whatever the server loads on first use is loaded now, so that it counts as idle memory
        // and not as the attack's.
        Call(server, ana.session_token(), kListing, kSecondDate).finish(); // warm
        // The reset comes after the log-in and the warm-up and before the attack; otherwise a peak
        // of theirs could be reported as the attack's.
        server.resetPeak();
        const double idle = server.memory("VmRSS:");
        const auto start = std::chrono::steady_clock::now();
        std::string outcome;
        if (attack.date > 0) {
            outcome = procesar(server, ana, attack.query, attack.date);
        } else {
            const auto [rows, status] = Call(server, ana.session_token(), attack.query).finish();
            outcome = status.ok() ? std::to_string(rows) + " rows" : status.error_message();
        }
        const double seconds = millisecondsSince(start) / 1000;
        // The peak is read when the attack has ended, so memory already given back still counts.
        // The outcome is cut to 110 characters to keep the table readable.
        std::printf("  %-66s %7.1f MB  (%.1f s) %s\n", attack.name, server.memory("VmHWM:") - idle,
                    seconds, outcome.substr(0, 110).c_str());
    }
}

} // namespace

int main(int argc, char** argv) {
    fs::path folder;
    bool keep = false;
    int rounds = 9;
    std::string only; // one case by name: flood, streams, logins, memory
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--folder") == 0 && i + 1 < argc)
            folder = argv[++i];
        else if (std::strcmp(argv[i], "--keep") == 0)
            keep = true;
        else if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc)
            rounds = std::max(1, std::atoi(argv[++i]));
        else if (std::strcmp(argv[i], "--server") == 0 && i + 1 < argc)
            serverExecutable = argv[++i];
        else if (std::strcmp(argv[i], "--connections") == 0 && i + 1 < argc)
            databaseConnections = argv[++i];
        else if (std::strcmp(argv[i], "--case") == 0 && i + 1 < argc)
            only = argv[++i];
    }
    if (folder.empty()) {
        char pattern[] = "/tmp/qv-attacks-bench-XXXXXX";
        folder = mkdtemp(pattern);
    }
    const std::string init = "cd '" + folder.string() + "' && QV_DEMO_PASSWORD='" + kPassword +
                             "' '" + serverExecutable +
                             "' init-demo --db qv.db --force --public-folder publico > /dev/null";
    if (std::system(init.c_str()) != 0) {
        std::cerr << "init-demo failed\n";
        return 1;
    }
    std::printf("cores: %u, database connections: %s\n", std::thread::hardware_concurrency(),
                databaseConnections.c_str());
    try {
        const auto wanted = [&only](const char* name) { return only.empty() || only == name; };
        if (wanted("flood"))
            flood(folder, rounds);
        if (wanted("streams"))
            unreadStreams(folder, rounds);
        if (wanted("logins"))
            logInFlood(folder, rounds);
        if (wanted("memory"))
            memoryAttacks(folder);
    } catch (const std::exception& error) {
        std::cerr << error.what() << '\n';
        return 1;
    }
    if (!keep)
        fs::remove_all(folder);
    return 0;
}
