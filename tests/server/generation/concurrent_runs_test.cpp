// Many generations at once on one server over TCP, with fewer pooled connections than runs.
#include "generation/sap_generator.h"
#include "support/server_fixture.h"

#include <atomic>
#include <thread>
#include <vector>

using namespace qv::server;
using namespace qv::server::test;

namespace {

constexpr const char* kQuery = "SELECT * \r\nFROM NM_SAPMC\r\nWHERE COD_EMPR = :P_COD_EMPR\r\n"
                               "  AND FEC_PROC = :P_FEC_PROC\r\n";
constexpr double kSecondDate = 45351; // 2024-02-29

// A run never holds a pooled connection while it waits for another, so sixteen runs on a
// pool of four all end, and a log-in meanwhile is answered from the reserve.
TEST(ConcurrentRuns, SixteenRunsOnAPoolOfFourAllEnd) {
    ServerFixture server(Transport::Tcp);
    server.stop();
    server.options().databaseConnections = 4;
    server.options().generator = MakeSapGenerator();
    server.start();

    constexpr int kRuns = 16;
    std::vector<int> results(kRuns, -1);
    std::vector<std::thread> runs;
    for (int i = 0; i < kRuns; ++i) {
        runs.emplace_back([&, i] {
            const wire::LoginReply login = server.login(i % 2 ? "ANA" : "LUIS");
            wire::Value one;
            one.set_uint8(1);
            const InvokeOutcome reply =
                server.invoke(login.session_token(), "Procesar",
                              {Array({Text(kQuery), Date(kSecondDate), Text("SAPNOMINA"),
                                      Int(login.session_id()), one}),
                               Array({}), Text("")});
            results[i] = reply.status.ok() ? reply.result() : -100 - reply.status.error_code();
        });
    }
    wire::LoginReply other;
    EXPECT_TRUE(server.tryLogin("ANA", kDemoPassword, 1, &other).ok());
    for (auto& run : runs)
        run.join();
    for (int i = 0; i < kRuns; ++i)
        EXPECT_EQ(results[i], 0) << "run " << i;
}

} // namespace
