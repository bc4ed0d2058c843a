// Two serve processes on one PostgreSQL database and one output folder: a client's calls go
// to either, and one killed in the middle of a run leaves the other serving.
#include "db/database.h"
#include "qvorpane.grpc.pb.h"
#include "support/pg_test_cluster.h"
#include "support/server_fixture.h"
#include "support/temp_folder.h"

#include <csignal>
#include <cstdio>
#include <future>
#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>
#include <set>
#include <sys/wait.h>
#include <unistd.h>

using namespace qv::server;
using namespace qv::server::test;

namespace {

constexpr double kSecondDate = 45351; // 29/02/2024, the demo's larger date
constexpr double kLongDate = 45380;   // 29/03/2024: a hundred times that date's records
constexpr const char* kColumns =
    "COD_CONC, TIP_REGI, CLA_CONT, MAN_SCME, COD_CUEN, COD_CCOS, COD_UNEG, TIP_CONT, "
    "TIP_MANO, NIT_TERC, VAL_TRAN, NAT_TRAN, OBS_ERVA, ACT_USUA, ACT_HORA, ACT_ESTA";
const char* const kQuery = "SELECT * FROM NM_SAPMC WHERE COD_EMPR = :P_COD_EMPR AND FEC_PROC = "
                           ":P_FEC_PROC";

// One `qvorpane-server serve` process and a client stub to it.
class Instance {
  public:
    Instance(const std::string& database, const std::filesystem::path& output) {
        int pipeEnds[2];
        EXPECT_EQ(::pipe(pipeEnds), 0);
        m_pid = ::fork();
        if (m_pid == 0) {
            ::dup2(pipeEnds[1], STDOUT_FILENO);
            ::close(pipeEnds[0]);
            ::execl(QV_SERVER_EXECUTABLE, QV_SERVER_EXECUTABLE, "serve", "--db", database.c_str(),
                    "--listen", "127.0.0.1:0", "--output", output.c_str(),
                    static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(pipeEnds[1]);
        FILE* out = ::fdopen(pipeEnds[0], "r");
        char line[256] = {};
        const bool started = out && std::fgets(line, sizeof line, out);
        EXPECT_TRUE(started) << "the instance did not start";
        const std::string text = line;
        const std::string prefix = "escuchando en ";
        EXPECT_EQ(text.rfind(prefix, 0), 0u) << text;
        std::string address = text.substr(prefix.size());
        while (!address.empty() && (address.back() == '\n' || address.back() == '\r'))
            address.pop_back();
        m_out = out;
        m_stub = qvorpane::wire::AppServer::NewStub(
            grpc::CreateChannel(address, grpc::InsecureChannelCredentials()));
    }
    ~Instance() {
        kill(SIGTERM);
        if (m_out)
            std::fclose(m_out);
    }

    void kill(int signal) {
        if (m_pid <= 0)
            return;
        ::kill(m_pid, signal);
        ::waitpid(m_pid, nullptr, 0);
        m_pid = 0;
    }

    qvorpane::wire::AppServer::Stub& stub() { return *m_stub; }

  private:
    pid_t m_pid = 0;
    FILE* m_out = nullptr;
    std::unique_ptr<qvorpane::wire::AppServer::Stub> m_stub;
};

wire::LoginReply login(Instance& instance) {
    wire::LoginReply reply;
    const grpc::Status status = TryLogIn(instance.stub(), "ANA", kDemoPassword, 1, &reply);
    EXPECT_TRUE(status.ok()) << status.error_message();
    return reply;
}

InvokeOutcome procesar(Instance& instance, const wire::LoginReply& session,
                       double date = kSecondDate) {
    wire::Value kind;
    kind.set_uint8(1);
    return InvokeOn(
        instance.stub(), session.session_token(), "Procesar",
        {Array({Text(kQuery), Date(date), Text("SAPNOMINA"), Int(session.session_id()), kind}),
         Array({}), Text("")});
}

// What GetFile answers for `path`: its result and the bytes.
std::pair<int32_t, std::string> getFile(Instance& instance, const std::string& token,
                                        const std::string& path) {
    const InvokeOutcome got = InvokeOn(instance.stub(), token, "Generic",
                                       {Array({Text("GetFile"), Text(path)}), wire::Value()});
    EXPECT_TRUE(got.status.ok()) << got.status.error_message();
    const auto& elements = got.head.arguments(1).array().elements();
    return {got.result(), elements.size() > 1 ? elements[1].byte_array() : ""};
}

size_t listedRows(Instance& instance, const std::string& token) {
    const ProviderOutcome listed =
        OpenOn(instance.stub(), token, "DtsPNmSapMc", kQuery,
               {Param("P_COD_EMPR", Int(1)),
                Param("P_FEC_PROC", Date(kSecondDate), wire::FIELD_DATETIME)});
    EXPECT_TRUE(listed.status.ok()) << listed.status.error_message();
    return listed.rows.size();
}

TEST(TwoInstances, AnyInstanceAnswersAnyCallOfASessionAndOneKilledLeavesTheOtherServing) {
    TempFolder folder;
    const std::string database = PgTestCluster::CreateDatabase();
    const std::string command = "QV_DEMO_PASSWORD='" + std::string(kDemoPassword) + "' '" +
                                QV_SERVER_EXECUTABLE "' init-demo --db '" + database +
                                "' --public-folder '" + (folder / "publico").string() +
                                "' > /dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0);
    OpenDatabase(database)->executeScript(
        std::string("INSERT INTO NM_SAPMC (COD_EMPR, FEC_PROC, FEC_DOCU, IDE_DOCU, ") + kColumns +
        ") SELECT COD_EMPR, '2024-03-29 00:00:00', FEC_DOCU, IDE_DOCU + 100000 * g, " + kColumns +
        " FROM NM_SAPMC, generate_series(1, 100) g WHERE COD_EMPR = 1 AND FEC_PROC LIKE "
        "'2024-02-29%'");
    const std::filesystem::path output = folder / "salida";
    std::filesystem::create_directories(output);
    {
        Instance first(database, output);
        Instance second(database, output);

        // Logged in on the first, run on the second, listed and fetched on the first meanwhile.
        const wire::LoginReply session = login(first);
        auto run = std::async(std::launch::async, [&] { return procesar(second, session); });
        EXPECT_GT(listedRows(first, session.session_token()), 0u);
        const InvokeOutcome generated = run.get();
        ASSERT_TRUE(generated.status.ok()) << generated.status.error_message();
        ASSERT_EQ(generated.result(), 0);
        const std::string header = generated.text(1, 1);
        const auto [fetched, bytes] = getFile(first, session.session_token(), header);
        EXPECT_EQ(fetched, 0);
        EXPECT_FALSE(bytes.empty());

        // Log-ins at once on both: the session numbers (a run's own numbers) stay unique.
        std::vector<std::future<int32_t>> logins;
        for (int i = 0; i < 16; ++i)
            logins.push_back(std::async(
                std::launch::async, [&, i] { return login(i % 2 ? second : first).session_id(); }));
        std::set<int32_t> numbers;
        for (auto& number : logins)
            numbers.insert(number.get());
        EXPECT_EQ(numbers.size(), 16u);
        EXPECT_EQ(numbers.count(0), 0u);

        // The first dies in the middle of a run: the second serves the same session.
        auto doomed =
            std::async(std::launch::async, [&] { return procesar(first, session, kLongDate); });
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        first.kill(SIGKILL);
        EXPECT_FALSE(doomed.get().status.ok()) << "the run ended before the instance was killed";
        const InvokeOutcome rerun = procesar(second, session, kLongDate);
        ASSERT_TRUE(rerun.status.ok()) << rerun.status.error_message();
        EXPECT_EQ(rerun.result(), 0);
        const std::string rewritten = rerun.text(1, 1);
        EXPECT_EQ(getFile(second, session.session_token(), rewritten).first, 0);
        EXPECT_GT(listedRows(second, login(second).session_token()), 0u);
    }
    PgTestCluster::DropDatabase(database);
}

// Every command takes the URI; one that carries a password is refused, and the password is
// never repeated.
TEST(TwoInstances, ACommandRefusesAUriWithAPassword) {
    const std::string command = std::string("'") + QV_SERVER_EXECUTABLE +
                                "' runs --db 'postgresql://qv_servidor:secreto@localhost/qv' 2>&1";
    FILE* out = ::popen(command.c_str(), "r");
    ASSERT_NE(out, nullptr);
    std::string text;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, out))
        text += buffer;
    EXPECT_NE(::pclose(out), 0);
    EXPECT_NE(text.find("contraseña"), std::string::npos) << text;
    EXPECT_EQ(text.find("secreto"), std::string::npos) << text;
}

} // namespace
