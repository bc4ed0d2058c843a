// A server process that runs one generation and is killed by its own progress report once
// `kill-at` records are done: what a crash in the middle of writing leaves behind.
// Usage: sap_generation_child DATABASE OUTPUT_FOLDER KILL_AT
#include "core/timestamptext.h"
#include "generation/sap_generator.h"
#include "rpc/app_server.h"
#include "support/server_fixture.h"

#include <csignal>
#include <cstdlib>

using namespace qv;
using namespace qv::server;
using namespace qv::server::test;

int main(int argc, char** argv) {
    if (argc != 4)
        return 64;
    const int64_t killAt = std::atoll(argv[3]);
    ServerOptions options;
    options.databasePath = argv[1];
    options.outputFolder = argv[2];
    options.passwordCost = PasswordCost::Minimum;
    options.logSink = [](const std::string&) {};
    options.generator =
        MakeSapGenerator({std::chrono::milliseconds(0), [killAt](const ProgressRow& row) {
                              if (row.done >= killAt)
                                  std::raise(SIGKILL);
                          }});
    auto host = AppServerHost::StartInProcess(options);
    auto stub = wire::AppServer::NewStub(host->inProcessChannel());

    wire::LoginRequest login;
    login.set_user("ANA");
    login.set_password(kDemoPassword);
    login.set_company(1);
    login.set_program("QVorpane");
    wire::LoginReply session;
    grpc::ClientContext loginContext;
    if (!stub->Login(&loginContext, login, &session).ok())
        return 65;

    wire::InvokeRequest request;
    request.set_operation("Procesar");
    wire::Value one;
    one.set_uint8(1);
    *request.add_arguments() =
        Array({Text("SELECT * FROM NM_SAPMC WHERE COD_EMPR = :P_COD_EMPR AND FEC_PROC = "
                    ":P_FEC_PROC"),
               Date(static_cast<double>(OleDayOfCivil(2024, 3, 31))), Text("SAPNOMINA"),
               Int(session.session_id()), one});
    *request.add_arguments() = Array({});
    *request.add_arguments() = Text("");
    grpc::ClientContext context;
    context.AddMetadata("x-qv-session", session.session_token());
    auto reader = stub->Invoke(&context, request);
    wire::InvokeReplyPart part;
    while (reader->Read(&part)) {
    }
    reader->Finish();
    return 66; // the kill should have come first
}
