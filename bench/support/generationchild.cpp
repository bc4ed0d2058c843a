/*
 * Measures one generation in a process of its own. GenerateInChild starts this same program with
 * "--run" and reads one line from its output; RunGenerationChild, at the other end, runs server
 * and client together, times the call and prints that line. The two must agree on the order of the
 * fields.
 */
#include "support/generationchild.h"

#include "generation/sap_generator.h"
#include "rpc/app_server.h"
#include "support/calls.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>

namespace fs = std::filesystem;

namespace qv::server::bench {
namespace {

// The kernel's highest resident size since the process began, in kilobytes, or -1 when the line is
// not there.
long peakResidentKilobytes() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmHWM:", 0) == 0)
            return std::atol(line.c_str() + 6);
    }
    return -1;
}

} // namespace

int RunGenerationChild(const std::string& database, const std::string& output,
                       const std::string& password, double date) {
    ServerOptions options;
    options.databasePath = database;
    options.outputFolder = output;
    options.passwordCost = PasswordCost::Minimum;
    options.logSink = [](const std::string&) {};
    options.generator = MakeSapGenerator();
    // The client talks to the server over a channel inside the process, so the peak covers both of
    // them.
    auto host = AppServerHost::StartInProcess(options);
    auto stub = wire::AppServer::NewStub(host->inProcessChannel());
    wire::LoginReply session;
    if (const auto status = LogIn(*stub, "ANA", password, session); !status.ok()) {
        std::cerr << "log-in refused: " << status.error_message() << '\n';
        return 1;
    }
    // The clock starts after the log-in, so only Procesar is timed.
    const auto start = std::chrono::steady_clock::now();
    const ProcesarAnswer answer = Procesar(*stub, session, kFormQuery, date, "SAPNOMINA");
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!answer.status.ok()) {
        std::cerr << "Procesar failed: " << answer.status.error_message() << '\n';
        return 1;
    }
    const auto& out = answer.head.arguments(1).array();
    // The summary goes last because it may contain blanks; it is empty when the array has no
    // elements.
    std::cout << seconds << ' ' << peakResidentKilobytes() << ' ' << answer.head.result().int32()
              << ' ' << (out.elements_size() > 0 ? out.elements(0).ole_str() : std::string())
              << '\n';
    return 0;
}

ChildGeneration GenerateInChild(const std::string& database, const fs::path& output) {
    // The link is resolved here because in the shell that popen starts it would name the shell.
    const std::string command = "'" + fs::read_symlink("/proc/self/exe").string() + "' --run '" +
                                database + "' '" + output.string() + "'";
    ChildGeneration generation;
    FILE* child = popen(command.c_str(), "r");
    if (!child)
        return generation;
    char line[1024] = {};
    // A child that fails prints no line, and the result stays -1.
    if (std::fgets(line, sizeof line, child)) {
        std::istringstream fields(line);
        fields >> generation.seconds >> generation.peakKilobytes >> generation.result;
        std::getline(fields >> std::ws, generation.summary);
    }
    // Waits for the child to exit, so it writes no more files when the folder is emptied.
    pclose(child);
    for (const auto& entry : fs::directory_iterator(output))
        fs::remove(entry.path());
    return generation;
}

} // namespace qv::server::bench
