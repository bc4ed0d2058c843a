/*
 * Runs a real server on a seeded demo database and turns its gRPC replies into plain structs for
 * assertions. Construction seeds the database, fills m_options and calls start(); stop() followed
 * by start() brings up a new server on the same data and options. The free functions work through
 * a stub given to them, and the fixture's members pass them their own. Streamed replies are read
 * to the end and gathered into one outcome beside the final status. The server's log lines reach
 * m_log under a mutex, because they may come from its threads.
 */
#include "support/server_fixture.h"

#include "core/timestamptext.h"
#include "db/database.h"
#include "db/dialect.h"
#include "db/schema.h"
#include "demo/demo_data.h"
#include "support/pg_test_cluster.h"

#include <algorithm>

namespace qv::server::test {
namespace {

// Bounds each call, so a server that hangs ends it with DEADLINE_EXCEEDED instead of blocking the
// test run.
constexpr auto kDeadline = std::chrono::seconds(60);

// Must run before the call begins, since gRPC takes the deadline and metadata from the context at
// that moment. An empty token sends no header, as the log-in needs.
void prepare(grpc::ClientContext& context, const std::string& token) {
    context.set_deadline(std::chrono::system_clock::now() + kDeadline);
    if (!token.empty())
        context.AddMetadata("x-qv-session", token);
}

} // namespace

// Gives 0 also when no head came or the result is of another kind, so check `status` before
// relying on a 0.
int32_t InvokeOutcome::result() const {
    return head.result().int32();
}

// Past the end it returns a static empty value, so the reference outlives the call and TextOf
// reads it as "". `index` must not be negative.
const wire::Value& InvokeOutcome::argument(int index) const {
    static const wire::Value empty;
    return index < head.arguments_size() ? head.arguments(index) : empty;
}

// A negative `index` reads the argument itself. With an array of two elements as argument 0,
// text(0, 1) is the second element and text(0, 2) is "".
std::string InvokeOutcome::text(int argumentIndex, int index) const {
    const wire::Value& value = argument(argumentIndex);
    if (index < 0)
        return TextOf(value);
    if (value.kind_case() != wire::Value::kArray || index >= value.array().elements_size())
        return {};
    return TextOf(value.array().elements(index));
}

// Compares names exactly, case included, and the first match wins. Check for -1 before using the
// result to index a row.
int ProviderOutcome::fieldIndex(const std::string& name) const {
    for (size_t i = 0; i < fields.size(); ++i) {
        if (fields[i].name() == name)
            return static_cast<int>(i);
    }
    return -1;
}

namespace {

bool onPostgres(TestDatabase database) {
    return database == TestDatabase::Postgres ||
           (database == TestDatabase::OfTheRun && TestsOnPostgres());
}

} // namespace

// An empty URI makes the other constructor use a SQLite file in the temporary folder.
ServerFixture::ServerFixture(Transport transport, TestDatabase database)
    : ServerFixture(transport, onPostgres(database) ? PgTestCluster::CreateDatabase() : "") {
    // Set only here, so a database the caller named by URI is not dropped by the destructor.
    m_dropsDatabase = onPostgres(database);
}

// m_folder is declared before m_database and m_output, so its path is ready when they are built
// from it. m_database holds either a file path or a PostgreSQL URI.
ServerFixture::ServerFixture(Transport transport, const std::string& uri)
    : m_transport(transport), m_database(uri.empty() ? (m_folder / "qvorpane.db").string() : uri),
      m_output(m_folder / "salida") {
    {
        // Seeds in a block of its own, so this handle is gone before the server starts. The tables
        // must exist before the demo rows are loaded.
        auto db = OpenDatabase(m_database.string());
        CreateReaderRoles(*db);
        CreateSchema(*db);
        LoadDemoData(*db, {(m_folder / "publico").string(), kDemoPassword, PasswordCost::Minimum});
    }
    m_options.databasePath = m_database.string();
    m_options.outputFolder = m_output.string();
    m_options.passwordCost = PasswordCost::Minimum;
    // The tests log in far faster than any client could; the rows of the address's share
    // set it themselves.
    m_options.loginLimits.attemptsPerSecondPerAddress = 0;
    // Captures `this`, so the fixture must outlive the server. Lines from each restart are added
    // to the same m_log.
    m_options.logSink = [this](const std::string& line) {
        std::lock_guard lock(m_logMutex);
        m_log.push_back(line);
    };
    start();
}

ServerFixture::~ServerFixture() {
    // Members are destroyed in reverse order, so m_log and its mutex would go before m_host.
    // Stopping here ends the server while its sink can still write, and before the database is
    // dropped, which PostgreSQL by default refuses while connections are open.
    stop();
    if (m_dropsDatabase)
        PgTestCluster::DropDatabase(m_database.string());
}

// Reads m_options each time, so changes made through options() count from the next start. Call
// stop() first: otherwise the new host starts while the old one still runs.
void ServerFixture::start() {
    if (m_transport == Transport::InProcess) {
        m_host = AppServerHost::StartInProcess(m_options);
        m_stub = wire::AppServer::NewStub(m_host->inProcessChannel());
        return;
    }
    // Port 0 lets the system pick a free port; address() then tells the client where to connect.
    m_host = AppServerHost::StartTcp(m_options, "127.0.0.1:0");
    grpc::ChannelArguments arguments;
    // Raises the limit to 67,108,864 bytes, as a gRPC client otherwise refuses messages above 4
    // MB.
    arguments.SetMaxReceiveMessageSize(64 * 1024 * 1024);
    m_stub = wire::AppServer::NewStub(grpc::CreateCustomChannel(
        m_host->address(), grpc::InsecureChannelCredentials(), arguments));
}

// The stub goes before the host it talks to. A second call does nothing, and calls through the
// fixture need start() again.
void ServerFixture::stop() {
    m_stub.reset();
    m_host.reset();
}

grpc::Status TryLogIn(wire::AppServer::Stub& stub, const std::string& user,
                      const std::string& password, int company, wire::LoginReply* reply) {
    wire::LoginRequest request;
    request.set_user(user);
    request.set_password(password);
    request.set_company(company);
    request.set_program("QVorpane");
    grpc::ClientContext context;
    prepare(context, {});
    return stub.Login(&context, request, reply);
}

grpc::Status ServerFixture::tryLogin(const std::string& user, const std::string& password,
                                     int company, wire::LoginReply* reply) {
    return TryLogIn(*m_stub, user, password, company, reply);
}

// A refusal is recorded with EXPECT, so the test goes on with an empty reply.
wire::LoginReply ServerFixture::login(const std::string& user, int company) {
    wire::LoginReply reply;
    const grpc::Status status = tryLogin(user, kDemoPassword, company, &reply);
    EXPECT_TRUE(status.ok()) << status.error_message();
    return reply;
}

grpc::Status ServerFixture::logout(const std::string& token) {
    grpc::ClientContext context;
    prepare(context, token);
    wire::LogoutReply reply;
    return m_stub->Logout(&context, {}, &reply);
}

InvokeOutcome InvokeOn(wire::AppServer::Stub& stub, const std::string& token,
                       const std::string& operation, std::vector<wire::Value> arguments) {
    wire::InvokeRequest request;
    request.set_operation(operation);
    for (auto& argument : arguments)
        *request.add_arguments() = std::move(argument);
    grpc::ClientContext context;
    prepare(context, token);
    auto reader = stub.Invoke(&context, request);
    InvokeOutcome outcome;
    wire::InvokeReplyPart part;
    // Read returns false both at the normal end and on failure; only Finish tells which. What
    // arrived before a failure stays in the outcome.
    while (reader->Read(&part)) {
        if (part.has_head()) {
            outcome.head = part.head();
        } else if (part.has_blob()) {
            // Chunks are joined by blob id: "ab" then "c" for id 7 give blobs[7] = "abc" and a
            // largestChunk of 2.
            outcome.blobs[part.blob().id()] += part.blob().data();
            outcome.largestChunk = std::max(outcome.largestChunk, part.blob().data().size());
        }
    }
    outcome.status = reader->Finish();
    return outcome;
}

InvokeOutcome ServerFixture::invoke(const std::string& token, const std::string& operation,
                                    std::vector<wire::Value> arguments) {
    return InvokeOn(*m_stub, token, operation, std::move(arguments));
}

ProviderOutcome OpenOn(wire::AppServer::Stub& stub, const std::string& token,
                       const std::string& provider, const std::string& commandText,
                       std::vector<wire::Param> params, bool columnBatches) {
    wire::OpenProviderRequest request;
    request.set_provider(provider);
    request.set_command_text(commandText);
    request.set_column_batches(columnBatches);
    for (auto& param : params)
        *request.add_params() = std::move(param);
    grpc::ClientContext context;
    prepare(context, token);
    auto reader = stub.OpenProvider(&context, request);
    ProviderOutcome outcome;
    wire::DataPacketPart part;
    while (reader->Read(&part)) {
        if (part.has_fields()) {
            outcome.fields.assign(part.fields().fields().begin(), part.fields().fields().end());
        } else if (part.has_rows()) {
            // Counts row parts only; for column form, batches.size() gives the number of parts.
            // largestPart covers both forms.
            ++outcome.rowChunks;
            outcome.largestPart = std::max(outcome.largestPart, part.ByteSizeLong());
            for (const auto& row : part.rows().rows())
                outcome.rows.push_back(row);
        } else if (part.has_columns()) {
            outcome.largestPart = std::max(outcome.largestPart, part.ByteSizeLong());
            outcome.batches.push_back(part.columns());
        }
    }
    outcome.status = reader->Finish();
    return outcome;
}

ProviderOutcome ServerFixture::open(const std::string& token, const std::string& provider,
                                    const std::string& commandText, std::vector<wire::Param> params,
                                    bool columnBatches) {
    return OpenOn(*m_stub, token, provider, commandText, std::move(params), columnBatches);
}

// Opens the database directly rather than through the server, so it also works between stop() and
// start().
void ServerFixture::execute(const std::string& sql) {
    auto db = OpenDatabase(m_database.string());
    db->executeScript(sql);
}

int64_t ServerFixture::count(const std::string& sql) {
    auto db = OpenDatabase(m_database.string());
    return IntegerOf(QueryRow(*db, sql).at(0));
}

void ServerFixture::registerOutput(const std::filesystem::path& file, const wire::LoginReply& owner,
                                   int company) {
    const std::filesystem::path path = file.is_absolute() ? file : m_output / file;
    // canonical() throws when the file does not exist, so write the file before registering it.
    const std::string stored = std::filesystem::canonical(path).string();
    // Removes an earlier record of the same path, so registering again changes the owner instead
    // of adding a second row.
    execute("DELETE FROM NM_SAPSA WHERE RUT_ARCH = '" + stored + "'");
    execute("INSERT INTO NM_SAPSA (RUT_ARCH, COD_EMPR, RMT_IPRO, COD_USUA, FEC_CREA) VALUES ('" +
            stored + "', " + std::to_string(company) + ", " + std::to_string(owner.session_id()) +
            ", '" + owner.user_code() + "', '" + FormatTimestamp(LocalNow()) + "')");
}

// Returns a copy made under the lock, so the caller can walk it while the server keeps logging.
std::vector<std::string> ServerFixture::logLines() {
    std::lock_guard lock(m_logMutex);
    return m_log;
}

wire::Value Null() {
    wire::Value v;
    v.set_null(true);
    return v;
}

wire::Param Param(const std::string& name, wire::Value value, wire::FieldType type) {
    wire::Param param;
    param.set_name(name);
    param.set_type(type);
    param.set_direction(wire::PARAM_INPUT);
    *param.mutable_value() = std::move(value);
    return param;
}

// Kinds not listed, null among them, give "", so an empty result does not tell them from an empty
// text.
std::string TextOf(const wire::Value& value) {
    switch (value.kind_case()) {
    case wire::Value::kText:
        return value.text();
    case wire::Value::kOleStr:
        return value.ole_str();
    case wire::Value::kInt16:
        return std::to_string(value.int16());
    case wire::Value::kInt32:
        return std::to_string(value.int32());
    case wire::Value::kInt64:
        return std::to_string(value.int64());
    default:
        return {};
    }
}

// GoogleTest puts this in the test's name, so each value needs a distinct name of letters, digits
// or underscores.
std::string TransportName(const ::testing::TestParamInfo<Transport>& info) {
    return info.param == Transport::InProcess ? "InProcess" : "Tcp";
}

} // namespace qv::server::test
