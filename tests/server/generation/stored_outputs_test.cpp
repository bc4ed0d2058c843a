// Servers that share a PostgreSQL database and no folder: the pair one of them wrote is kept
// in the database, fetched and removed through another, and swept after its retention.
#include "generation/sap_generator.h"
#include "generation_fixture.h"
#include "support/pg_test_cluster.h"
#include "support/server_fixture.h"

#include <fstream>
#include <gtest/gtest.h>

using namespace qv::server;
using namespace qv::server::test;

namespace {

constexpr double kFirstDate = 45322; // 31/01/2024, the demo's first date

// The bytes a fetch answered, inline or in chunks after the head.
std::string contentOf(const InvokeOutcome& fetched) {
    const wire::Value& reply = fetched.argument(1);
    if (reply.kind_case() != wire::Value::kArray || reply.array().elements_size() < 2)
        return "<no content>";
    const wire::Value& content = reply.array().elements(1);
    if (content.kind_case() == wire::Value::kBlob) {
        const auto found = fetched.blobs.find(content.blob().id());
        return found == fetched.blobs.end() ? "<no blob>" : found->second;
    }
    return content.byte_array();
}

InvokeOutcome fileCall(wire::AppServer::Stub& stub, const std::string& token, const char* command,
                       const std::string& path) {
    return InvokeOn(stub, token, "Generic", {Array({Text(command), Text(path)}), wire::Value()});
}

class StoredOutputs : public ::testing::Test {
  protected:
    void SetUp() override {
        writer = std::make_unique<ServerFixture>(Transport::InProcess, TestDatabase::Postgres);
        writer->stop();
        writer->options().generator = MakeSapGenerator();
        writer->start();
        startOther();
    }
    void TearDown() override {
        otherStub.reset();
        other.reset();
        writer.reset();
    }

    // A second server on the same database, with a folder of its own.
    void startOther() {
        otherStub.reset();
        other.reset();
        ServerOptions options = writer->options();
        options.outputFolder = (otherFolder / "otra").string();
        other = AppServerHost::StartInProcess(options);
        otherStub = wire::AppServer::NewStub(other->inProcessChannel());
    }

    // A generation on the first server: the paths it reported.
    std::vector<std::string> generate(const wire::LoginReply& caller) {
        wire::Value version;
        version.set_uint8(1);
        const InvokeOutcome run =
            writer->invoke(caller.session_token(), "Procesar",
                           {Array({Text(kClientQuery), Date(kFirstDate), Text("SAP"),
                                   Int(caller.session_id()), version}),
                            Array({}), Text("")});
        EXPECT_NE(run.result(), 2) << run.text(2);
        return {run.text(1, 1), run.text(1, 2)};
    }

    std::unique_ptr<ServerFixture> writer;
    TempFolder otherFolder;
    std::unique_ptr<AppServerHost> other;
    std::unique_ptr<wire::AppServer::Stub> otherStub;
};

TEST_F(StoredOutputs, APairIsFetchedAndRemovedThroughAnotherServerByTheSameRules) {
    const auto ana = writer->login("ANA");
    const auto luis = writer->login("LUIS");
    const std::vector<std::string> paths = generate(ana);
    ASSERT_EQ(writer->count("SELECT COUNT(*) FROM NM_SAPSA WHERE ID_ARCH IS NOT NULL"), 2);
    for (const std::string& path : paths) {
        SCOPED_TRACE(path);
        const InvokeOutcome fetched = fileCall(*otherStub, ana.session_token(), "GetFile", path);
        ASSERT_EQ(fetched.result(), 0) << fetched.text(1, 0);
        EXPECT_EQ(contentOf(fetched), ReadBytes(path));
        // The database's bytes are the output, whatever copy a server's folder holds.
        const std::string stored = ReadBytes(path);
        std::ofstream(path, std::ios::binary | std::ios::trunc) << "una copia vieja";
        EXPECT_EQ(contentOf(fileCall(writer->stub(), ana.session_token(), "GetFile", path)),
                  stored);

        // Another's output is answered as a file that is not there at all.
        const std::string none = std::filesystem::path(path).parent_path() / "SAPCAB_1_x_1.txt";
        const InvokeOutcome refused = fileCall(*otherStub, luis.session_token(), "GetFile", path);
        const InvokeOutcome missing = fileCall(*otherStub, luis.session_token(), "GetFile", none);
        EXPECT_EQ(refused.result(), 1);
        EXPECT_EQ(refused.text(1, 0),
                  missing.text(1, 0).replace(missing.text(1, 0).find(none), none.size(), path));
        EXPECT_EQ(fileCall(*otherStub, luis.session_token(), "DeleteFile", path).result(), 1);
    }
    EXPECT_EQ(writer->count("SELECT COUNT(*) FROM NM_SAPSA"), 2);

    for (const std::string& path : paths)
        EXPECT_EQ(fileCall(*otherStub, ana.session_token(), "DeleteFile", path).result(), 0);
    EXPECT_EQ(writer->count("SELECT COUNT(*) FROM NM_SAPSA"), 0);
    EXPECT_EQ(writer->count("SELECT COUNT(*) FROM NM_SAPTR"), 0);
    EXPECT_EQ(fileCall(*otherStub, ana.session_token(), "GetFile", paths[0]).result(), 1);
}

// Past their retention the stored bytes go with their records, whichever server sweeps; so
// do the chunks of a run that died before it recorded them, once a day old.
TEST_F(StoredOutputs, TheSweepRemovesStoredOutputsAndUnclaimedChunks) {
    const auto ana = writer->login("ANA");
    generate(ana);
    writer->execute("UPDATE NM_SAPSA SET FEC_CREA = '2000-01-01 00:00:00'");
    writer->execute("INSERT INTO NM_SAPTR (ID_ARCH, NRO_TROZ, DAT_TROZ, FEC_CREA) VALUES "
                    "('huerfano', 0, 'x', '2000-01-01 00:00:00'), "
                    "('en_curso', 0, 'x', '2999-01-01 00:00:00')");
    // A copy another server's sweep left in this one's scratch goes once an hour old.
    const auto scratch = std::filesystem::canonical(otherFolder / "otra");
    const std::filesystem::path stale = scratch / "SAPDET_1_20240131_99.txt";
    const std::filesystem::path recent = scratch / "SAPDET_1_20240131_98.txt";
    std::ofstream(stale) << "copia";
    std::ofstream(recent) << "copia";
    std::filesystem::last_write_time(stale, std::filesystem::file_time_type::clock::now() -
                                                std::chrono::hours(2));
    startOther(); // sweeps as it starts
    EXPECT_FALSE(std::filesystem::exists(stale));
    EXPECT_TRUE(std::filesystem::exists(recent));
    EXPECT_EQ(writer->count("SELECT COUNT(*) FROM NM_SAPSA"), 0);
    EXPECT_EQ(writer->count("SELECT COUNT(*) FROM NM_SAPTR"), 1);
    EXPECT_EQ(writer->count("SELECT COUNT(*) FROM NM_SAPTR WHERE ID_ARCH = 'en_curso'"), 1);
}

} // namespace
