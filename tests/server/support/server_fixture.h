#pragma once

#include "context/value_codec.h"
#include "qvorpane.grpc.pb.h"
#include "rpc/app_server.h"
#include "support/temp_folder.h"

#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace qv::server::test {

namespace wire = qvorpane::wire;

enum class Transport { InProcess, Tcp };

/// @brief The database a fixture opens: the one of the run (see TestsOnPostgres), or one named.
enum class TestDatabase { OfTheRun, Sqlite, Postgres };

inline constexpr const char* kDemoPassword = "clave de prueba";

/// @brief What an Invoke answered: the status, the reply head and the blobs that followed.
struct InvokeOutcome {
    grpc::Status status;
    wire::InvokeReply head;
    std::map<uint32_t, std::string> blobs;
    size_t largestChunk = 0;

    int32_t result() const;
    const wire::Value& argument(int index) const;
    /// @brief Element `index` of argument `argument` as text ("" when it is none).
    std::string text(int argument, int index = -1) const;
};

/// @brief What OpenProvider answered.
struct ProviderOutcome {
    grpc::Status status;
    std::vector<wire::FieldDef> fields;
    std::vector<wire::Row> rows;
    int rowChunks = 0;
    std::vector<wire::ColumnBatch> batches; ///< when the rows were asked for in column form
    size_t largestPart = 0;                 ///< bytes of the largest row part, serialised

    int fieldIndex(const std::string& name) const;
};

// The calls of the contract through any stub (a fixture's, or one to a serve process), with
// the session token in the metadata when there is one and a deadline of a minute.
grpc::Status TryLogIn(wire::AppServer::Stub& stub, const std::string& user,
                      const std::string& password, int company, wire::LoginReply* reply);
InvokeOutcome InvokeOn(wire::AppServer::Stub& stub, const std::string& token,
                       const std::string& operation, std::vector<wire::Value> arguments);
ProviderOutcome OpenOn(wire::AppServer::Stub& stub, const std::string& token,
                       const std::string& provider, const std::string& commandText,
                       std::vector<wire::Param> params = {}, bool columnBatches = false);

/// @brief A real server on a fresh demo database (users ANA and LUIS with kDemoPassword)
/// and a client stub to it, in process or over TCP loopback on a free port.
class ServerFixture {
  public:
    explicit ServerFixture(Transport transport, TestDatabase database = TestDatabase::OfTheRun);
    /// @brief The same on the PostgreSQL database `uri`, which stays when the fixture goes.
    ServerFixture(Transport transport, const std::string& uri);
    ~ServerFixture();

    /// @brief Starts (again) on the same database and output folder.
    void start();
    void stop();

    /// @brief The framework log-in; fails the test when refused.
    wire::LoginReply login(const std::string& user = "ANA", int company = 1);
    grpc::Status tryLogin(const std::string& user, const std::string& password, int company,
                          wire::LoginReply* reply);

    grpc::Status logout(const std::string& token);

    InvokeOutcome invoke(const std::string& token, const std::string& operation,
                         std::vector<wire::Value> arguments);
    ProviderOutcome open(const std::string& token, const std::string& provider,
                         const std::string& commandText, std::vector<wire::Param> params = {},
                         bool columnBatches = false);

    /// @brief Runs SQL straight on the database (to seed rows and check what changed).
    void execute(const std::string& sql);
    int64_t count(const std::string& sql);

    std::vector<std::string> logLines();

    /// @brief Records `file` (under the output folder) as written by a run of `user` in
    /// `company` and `session`, as a generation would, so GetFile may serve it to them.
    void registerOutput(const std::filesystem::path& file, const wire::LoginReply& owner,
                        int company = 1);

    const std::filesystem::path& output() const { return m_output; }
    const std::filesystem::path& folder() const { return m_folder.path(); }
    const std::filesystem::path& database() const { return m_database; }
    AppServerHost& host() { return *m_host; }
    wire::AppServer::Stub& stub() { return *m_stub; }
    ServerOptions& options() { return m_options; }

  private:
    Transport m_transport;
    TempFolder m_folder;
    std::filesystem::path m_database;
    bool m_dropsDatabase = false;
    std::filesystem::path m_output;
    ServerOptions m_options;
    std::unique_ptr<AppServerHost> m_host;
    std::unique_ptr<wire::AppServer::Stub> m_stub;
    std::mutex m_logMutex;
    std::vector<std::string> m_log;
};

/// @brief Values and parameters for requests: the values are those the server's codec
/// writes (null aside, which the server never writes back).
inline wire::Value Text(const std::string& text) {
    return TextValue(text);
}
inline wire::Value Int(int32_t value) {
    return Int32Value(value);
}
inline wire::Value Date(double oleDate) {
    return DateValue(oleDate);
}
inline wire::Value Array(std::vector<wire::Value> elements) {
    return ArrayValue(std::move(elements));
}
wire::Value Null();
wire::Param Param(const std::string& name, wire::Value value,
                  wire::FieldType type = wire::FIELD_UNKNOWN);

/// @brief A text value of a row ("" for null), for assertions.
std::string TextOf(const wire::Value& value);

/// @brief Parameterised over both transports.
class ServerTest : public ::testing::TestWithParam<Transport> {
  protected:
    void SetUp() override { server = std::make_unique<ServerFixture>(GetParam()); }
    void TearDown() override { server.reset(); }
    std::unique_ptr<ServerFixture> server;
};

std::string TransportName(const ::testing::TestParamInfo<Transport>& info);

} // namespace qv::server::test
