// A TCP listener with TLS, on a certificate made for the test.
#include "base/server_error.h"
#include "db/schema.h"
#include "db/sqlite_dialect.h"
#include "demo/demo_data.h"
#include "support/server_fixture.h"

#include <fstream>
#include <sstream>

using namespace qv::server;
using namespace qv::server::test;

namespace {

// Copies the whole file through its stream buffer, so the line breaks of the PEM text survive; a
// file that cannot be opened gives an empty string.
std::string slurp(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(TlsListener, ServesOverTlsAndRefusesPlainTextBeyondLoopback) {
    TempFolder folder;
    const auto key = folder / "key.pem";
    const auto certificate = folder / "cert.pem";
    // -nodes leaves the key without a passphrase, since nobody is there to type one, and the
    // alternative name localhost is what the client's name check compares with further down.
    const std::string command = "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj "
                                "/CN=localhost -addext subjectAltName=DNS:localhost -keyout '" +
                                key.string() + "' -out '" + certificate.string() +
                                "' > /dev/null 2>&1";
    if (std::system(command.c_str()) != 0)
        GTEST_SKIP() << "openssl cannot make a test certificate";
    {
        // The block closes this connection before a server opens the same file.
        auto db = OpenSqlite((folder / "qv.db").string());
        CreateSchema(*db);
        LoadDemoData(*db, {"", kDemoPassword, PasswordCost::Minimum});
    }
    ServerOptions options;
    options.databasePath = (folder / "qv.db").string();
    options.outputFolder = (folder / "salida").string();
    options.passwordCost = PasswordCost::Minimum;
    options.logSink = [](const std::string&) {};

    // Two of these only begin like a loopback address: 127.example.invalid and
    // 127.0.0.1.nip.invalid are host names, so a test on the prefix "127." would let them through.
    // The others are wildcards or have an empty host. Each must be refused while no TlsFiles are
    // given.
    for (const char* address :
         {"0.0.0.0:0", "127.example.invalid:0", "[::]:0", ":0", "127.0.0.1.nip.invalid:0"}) {
        SCOPED_TRACE(address);
        try {
            AppServerHost::StartTcp(options, address);
            ADD_FAILURE() << "started without TLS";
        } catch (const ServerError& error) {
            EXPECT_EQ(error.code(), ErrorCode::FailedPrecondition);
        }
    }
    for (const char* address : {"127.0.0.1:0", "127.1.2.3:0", "localhost:0", "[::1]:0"})
        EXPECT_TRUE(IsLoopbackAddress(address)) << address;

    auto host = AppServerHost::StartTcp(options, "127.0.0.1:0",
                                        TlsFiles{certificate.string(), key.string()});
    grpc::SslCredentialsOptions tls;
    // The certificate is self-signed, so it serves as its own root.
    tls.pem_root_certs = slurp(certificate);
    grpc::ChannelArguments arguments;
    arguments.SetSslTargetNameOverride("localhost");
    auto stub = wire::AppServer::NewStub(
        grpc::CreateCustomChannel(host->address(), grpc::SslCredentials(tls), arguments));
    wire::LoginRequest request;
    request.set_user("ANA");
    request.set_password(kDemoPassword);
    request.set_company(1);
    wire::LoginReply reply;
    grpc::ClientContext context;
    context.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(30));
    const grpc::Status status = stub->Login(&context, request, &reply);
    EXPECT_TRUE(status.ok()) << status.error_message();
    EXPECT_EQ(reply.user_code(), "ANA");

    auto plain = wire::AppServer::NewStub(
        grpc::CreateChannel(host->address(), grpc::InsecureChannelCredentials()));
    grpc::ClientContext plainContext;
    plainContext.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(5));
    // Any status but OK passes, including the deadline running out.
    EXPECT_FALSE(plain->Login(&plainContext, request, &reply).ok());
}

} // namespace
