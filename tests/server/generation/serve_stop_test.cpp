// A serve process told to stop (SIGTERM, as systemd stops the unit) during a long generation.
#include "core/timestamptext.h"
#include "db/dialect.h"
#include "db/sqlite_dialect.h"
#include "generation_fixture.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace qv;
using namespace qv::server;
using namespace qv::server::test;

namespace {

constexpr const char* kLongDate = "2024-04-30 00:00:00";

// `records` balanced records of two lines a document on kLongDate.
void insertLongRun(const std::filesystem::path& database, int records) {
    auto db = OpenSqlite(database.string());
    Execute(*db,
            "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < ?1 - 1) "
            "INSERT INTO NM_SAPMC (COD_EMPR, FEC_PROC, FEC_DOCU, IDE_DOCU, COD_CONC, TIP_REGI, "
            "CLA_CONT, MAN_SCME, COD_CUEN, COD_CCOS, COD_UNEG, TIP_CONT, TIP_MANO, NIT_TERC, "
            "VAL_TRAN, NAT_TRAN, OBS_ERVA, ACT_USUA, ACT_HORA, ACT_ESTA) "
            "SELECT 1, ?2, ?2, i / 2 + 1, 1001, 'NO', "
            "CASE i % 2 WHEN 0 THEN '40' ELSE '50' END, 'N', "
            "CASE i % 2 WHEN 0 THEN '51050601' ELSE '25050101' END, "
            "CASE i % 2 WHEN 0 THEN '2101001' END, '0101', 'N', 'D', NULL, 100, "
            "CASE i % 2 WHEN 0 THEN 'D' ELSE 'C' END, 'Sueldos', 'PRUEBA', ?2, 'A' FROM n",
            {int64_t{records}, std::string(kLongDate)});
}

// A serve process on the database; its address read from the line it prints.
class ServeProcess {
  public:
    ServeProcess(const std::filesystem::path& database, const std::filesystem::path& output,
                 const std::string& stopGrace) {
        int fds[2];
        if (pipe(fds) != 0)
            throw std::runtime_error("pipe");
        m_pid = fork();
        if (m_pid == 0) {
            dup2(fds[1], STDOUT_FILENO);
            close(fds[0]);
            execl(QV_SERVER_EXECUTABLE, QV_SERVER_EXECUTABLE, "serve", "--db", database.c_str(),
                  "--listen", "127.0.0.1:0", "--output", output.c_str(), "--stop-grace",
                  stopGrace.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        m_out = fdopen(fds[0], "r");
        char line[256] = {};
        if (fgets(line, sizeof line, m_out)) {
            const std::string text = line;
            const std::string opening = "escuchando en ";
            if (text.rfind(opening, 0) == 0)
                m_address = text.substr(opening.size(), text.size() - opening.size() - 1);
        }
    }
    ~ServeProcess() {
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
        if (m_out)
            fclose(m_out);
    }
    const std::string& address() const { return m_address; }

    // The exit code after `signal`; -1 when it had to be killed after `patience`.
    int stop(int signal, std::chrono::seconds patience) {
        kill(m_pid, signal);
        const auto until = std::chrono::steady_clock::now() + patience;
        int status = 0;
        while (waitpid(m_pid, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > until)
                return -1; // the destructor kills it
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        m_pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

  private:
    pid_t m_pid = -1;
    FILE* m_out = nullptr;
    std::string m_address;
};

// Logs in and calls Procesar for kLongDate; true when the call ended before its answer.
bool procesarUntilStopped(const std::string& address) {
    auto stub =
        wire::AppServer::NewStub(grpc::CreateChannel(address, grpc::InsecureChannelCredentials()));
    wire::LoginRequest login;
    login.set_user("ANA");
    login.set_password(kDemoPassword);
    login.set_company(1);
    login.set_program("QVorpane");
    wire::LoginReply session;
    grpc::ClientContext loginContext;
    if (!stub->Login(&loginContext, login, &session).ok())
        return false;
    wire::InvokeRequest request;
    request.set_operation("Procesar");
    wire::Value one;
    one.set_uint8(1);
    *request.add_arguments() = Array({Text(kClientQuery), Date(OleDate(2024, 4, 30)),
                                      Text("SAPNOMINA"), Int(session.session_id()), one});
    *request.add_arguments() = Array({});
    *request.add_arguments() = Text("");
    grpc::ClientContext context;
    context.AddMetadata("x-qv-session", session.session_token());
    auto reader = stub->Invoke(&context, request);
    wire::InvokeReplyPart part;
    while (reader->Read(&part)) {
    }
    return !reader->Finish().ok();
}

class ServeStopTest : public GenerationTest {
  protected:
    // Starts a serve process with `stopGrace`, a Procesar of a million records through it,
    // and SIGTERM once the run is under way; true when the call was cut short.
    bool stopDuringALongRun(const std::string& stopGrace) {
        insertLongRun(server->database(), 1'000'000);
        ServeProcess serve(server->database(), output, stopGrace);
        EXPECT_FALSE(serve.address().empty());
        if (serve.address().empty())
            return false;
        bool cutShort = false;
        std::thread client([&] { cutShort = procesarUntilStopped(serve.address()); });
        for (int i = 0; i < 2000; ++i) {
            if (server->count("SELECT COUNT(*) FROM GN_RGPRO WHERE NRO_REGI > 0") > 0)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // A hang, not a speed: systemd kills what outlives TimeoutStopSec.
        EXPECT_EQ(serve.stop(SIGTERM, std::chrono::seconds(60)), 0);
        client.join();
        return cutShort;
    }

    std::vector<std::string> leftInOutput() const {
        std::vector<std::string> left;
        for (const auto& entry : std::filesystem::directory_iterator(output))
            left.push_back(entry.path().filename().string());
        return left;
    }

    int64_t runsEndedWith(int result) {
        return server->count(std::string("SELECT COUNT(*) FROM NM_SAPCR WHERE FEC_PROC = '") +
                             kLongDate + "' AND COD_RESU = " + std::to_string(result));
    }

    std::filesystem::path output =
        std::filesystem::temp_directory_path() / ("qv-serve-stop-" + std::to_string(getpid()));

    void TearDown() override { std::filesystem::remove_all(output); }
};

// The stop grace (none) ends before the million records are done: the run is cancelled, ends in
// the journal as stopped by the server, its temporary files go, and the process exits 0.
TEST_F(ServeStopTest, SigtermDuringAMillionRecordRunEndsItCleanlyWithinTheGrace) {
    EXPECT_TRUE(stopDuringALongRun("0")); // no grace: the run is certain to be cut short
    const std::vector<std::string> left = leftInOutput();
    EXPECT_TRUE(left.empty()) << left.front();
    EXPECT_EQ(runsEndedWith(2), 1);
    EXPECT_EQ(server->count("SELECT COUNT(*) FROM GN_DLOGE WHERE TXT_ERRO = 'No se generó la "
                            "interfaz: la corrida se interrumpió porque el servidor se detuvo.'"),
              1);
}

// Within a grace long enough the run finishes: the client gets its answer, the journal the
// run's end, the output folder the two files under their names, and the process exits 0.
TEST_F(ServeStopTest, SigtermLetsARunThatFitsTheGraceFinish) {
    EXPECT_FALSE(stopDuringALongRun("120"));
    EXPECT_EQ(runsEndedWith(0), 1);
    std::vector<std::string> left = leftInOutput();
    std::sort(left.begin(), left.end());
    ASSERT_EQ(left.size(), 2u);
    EXPECT_EQ(left[0].rfind("SAPCAB_1_20240430_", 0), 0u) << left[0];
    EXPECT_EQ(left[1].rfind("SAPDET_1_20240430_", 0), 0u) << left[1];
}

} // namespace
