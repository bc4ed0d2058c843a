// The round trip of a small call: BuscarFechaServidor through the application server over TCP
// loopback, against a bare gRPC server in the same process that answers every Invoke with the
// same reply at once. Prints both median times, their ratio and the calls per second.
//
//   bench_roundtrip [--calls N]
#include "db/schema.h"
#include "db/sqlite_dialect.h"
#include "demo/demo_data.h"
#include "qvorpane.grpc.pb.h"
#include "rpc/app_server.h"
#include "support/benchoptions.h"
#include "support/calls.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <grpcpp/grpcpp.h>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace qv::server;
namespace wire = qvorpane::wire;

namespace {

constexpr const char* kPassword = "clave de la prueba de ida y vuelta";
using Clock = std::chrono::steady_clock;

// Answers every Invoke with one head holding a date, as BuscarFechaServidor does.
class EchoService final : public wire::AppServer::Service {
  public:
    // Does no work beyond building and writing the reply, so its time is the cost of gRPC itself.
    // It implements the same service as the real server, so the client code is identical for both.
    grpc::Status Invoke(grpc::ServerContext*, const wire::InvokeRequest* request,
                        grpc::ServerWriter<wire::InvokeReplyPart>* writer) override {
        wire::InvokeReplyPart part;
        part.mutable_head()->mutable_result()->set_date(46015.5);
        // smallCall sends no arguments, so for this measurement the loop adds nothing.
        for (const auto& argument : request->arguments())
            *part.mutable_head()->add_arguments() = argument;
        writer->Write(part);
        return grpc::Status::OK;
    }
};

wire::InvokeRequest smallCall() {
    wire::InvokeRequest request;
    request.set_operation("BuscarFechaServidor");
    return request;
}

// The times of `calls` calls made one after another, in microseconds, added to `times`.
void timeCalls(wire::AppServer::Stub& stub, const std::string& token, int calls,
               std::vector<double>& times) {
    // Built once outside the loop, so making the request is not part of any measured time.
    const wire::InvokeRequest request = smallCall();
    for (int i = 0; i < calls; ++i) {
        const auto start = Clock::now();
        // A ClientContext serves a single call, so each turn needs a new one. It is made after the
        // clock starts, and its cost therefore counts equally for both servers.
        grpc::ClientContext context;
        context.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(30));
        if (!token.empty())
            context.AddMetadata("x-qv-session", token);
        auto reader = stub.Invoke(&context, request);
        wire::InvokeReplyPart part;
        bool answered = false;
        // The stream is read to its end before Finish. A call counts as answered only if a head
        // arrived, so an empty but successful stream is also a failure.
        while (reader->Read(&part))
            answered = answered || part.has_head();
        // One failed call ends the program, so the medians never include the time of a failure.
        if (!reader->Finish().ok() || !answered) {
            std::fprintf(stderr, "the call failed\n");
            std::exit(1);
        }
        times.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
}

} // namespace

int main(int argc, char** argv) {
    int calls = 5000;
    // Arguments are read in pairs of name and value, and a last name without a value is ignored.
    // Text that is not a number becomes 0 and is raised to 100, which still leaves 5 calls a
    // round.
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--calls") == 0)
            calls = std::max(100, std::atoi(argv[i + 1]));
    }
    // A writable array, because mkdtemp puts the name it chose over the X's.
    char pattern[] = "/tmp/qv-roundtrip-bench-XXXXXX";
    const fs::path folder = mkdtemp(pattern);
    const fs::path database = folder / "qv.db";
    {
        // The block closes this connection before the server opens the same file.
        auto db = OpenSqlite(database.string());
        CreateSchema(*db);
        LoadDemoData(*db, {(folder / "publico").string(), kPassword, PasswordCost::Minimum});
    }
    ServerOptions options;
    options.databasePath = database.string();
    options.outputFolder = (folder / "salida").string();
    options.passwordCost = PasswordCost::Minimum;
    options.logSink = [](const std::string&) {};
    // Port 0 lets the system pick a free port, and address() then tells which one to connect to.
    auto host = AppServerHost::StartTcp(options, "127.0.0.1:0");
    auto serverStub = wire::AppServer::NewStub(
        grpc::CreateChannel(host->address(), grpc::InsecureChannelCredentials()));
    wire::LoginReply session;
    if (!bench::LogIn(*serverStub, "ANA", kPassword, session).ok()) {
        std::fprintf(stderr, "log-in refused\n");
        return 1;
    }

    // Declared before the server that uses it, and so destroyed after it: the builder keeps only a
    // pointer to the service.
    EchoService echo;
    int echoPort = 0;
    grpc::ServerBuilder builder;
    builder.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &echoPort);
    builder.RegisterService(&echo);
    // BuildAndStart fills echoPort, so the echo stub can only be made after it.
    auto echoServer = builder.BuildAndStart();
    auto echoStub = wire::AppServer::NewStub(grpc::CreateChannel(
        "127.0.0.1:" + std::to_string(echoPort), grpc::InsecureChannelCredentials()));

    // Warm both channels, then take turns in rounds so that neither gets the quieter moments.
    std::vector<double> warm, server, bare;
    // The times in `warm` are never read. The echo calls carry the session token too, so that both
    // servers receive the same metadata.
    timeCalls(*serverStub, session.session_token(), 200, warm);
    timeCalls(*echoStub, session.session_token(), 200, warm);
    constexpr int kRounds = 20;
    for (int round = 0; round < kRounds; ++round) {
        // The default 5000 calls give each server 250 in each of the 20 rounds.
        timeCalls(*serverStub, session.session_token(), calls / kRounds, server);
        timeCalls(*echoStub, session.session_token(), calls / kRounds, bare);
    }
    const double serverTime = bench::Median(server);
    const double bareTime = bench::Median(bare);
    // A median of 200 us prints as 5000 calls/s. The calls follow one another, so this is the rate
    // of a single client, not the most the server can carry.
    std::printf("small call (BuscarFechaServidor) over TCP, median of %d: %.1f us (%.0f calls/s)\n",
                calls, serverTime, 1e6 / serverTime);
    std::printf("bare gRPC echo of the same call, median of %d: %.1f us\n", calls, bareTime);
    std::printf("ratio small call / bare echo: %.2f (goal at most 1.1)\n", serverTime / bareTime);
    echoServer->Shutdown();
    host->shutdown();
    // The server is destroyed before the folder holding its database is deleted.
    host.reset();
    fs::remove_all(folder);
    return 0;
}
