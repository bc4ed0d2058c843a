// Identity check, framework log-in and sessions, through the generated stub.
#include "support/pg_test_cluster.h"
#include "support/server_fixture.h"

#include <algorithm>
#include <thread>

using namespace qv::server;
using namespace qv::server::test;

namespace {

// An identity carries two guid and name pairs plus a token; a caller that names just one pair
// passes empty strings for the rest.
wire::ServerIdentity identity(const std::string& guid, const std::string& name,
                              const std::string& ownGuid, const std::string& ownName,
                              const std::string& token) {
    wire::ServerIdentity id;
    id.set_server_guid(guid);
    id.set_server_name(name);
    id.set_own_guid(ownGuid);
    id.set_own_name(ownName);
    id.set_public_key_token(token);
    return id;
}

// The expected answers come from a default IdentityConfig, so the fixture's server has to run with
// those same defaults. The lower-case guid is written out by hand and must change together with
// dcomClassId.
TEST_P(ServerTest, HelloAcceptsTheDcomAndTheNetIdentityOnly) {
    const IdentityConfig c;
    struct Row {
        const char* name;
        wire::ServerIdentity asked;
        bool accepted;
    };
    const Row rows[] = {
        {"dcom", identity(c.dcomClassId, c.dcomName, "", "", ""), true},
        {"dcom, guid in lower case",
         identity("{6c1f2a53-3f0e-4d3b-9e0a-5a7b2c9d1e47}", c.dcomName, "", "", ""), true},
        {".net in both pairs",
         identity(c.netGuid, c.netName, c.netGuid, c.netName, c.publicKeyToken), true},
        {".net without token", identity(c.netGuid, c.netName, c.netGuid, c.netName, ""), false},
        {".net with another token",
         identity(c.netGuid, c.netName, c.netGuid, c.netName, "0000000000000000"), false},
        {".net guid with the dcom name", identity(c.netGuid, c.dcomName, "", "", ""), false},
        {"another server",
         identity("{00000000-0000-0000-0000-000000000000}", "Otro.Servidor", "", "", ""), false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        wire::HelloRequest request;
        *request.mutable_identity() = r.asked;
        wire::HelloReply reply;
        // A ClientContext serves a single call, so each row needs its own.
        grpc::ClientContext context;
        const grpc::Status status = server->stub().Hello(&context, request, &reply);
        if (r.accepted) {
            EXPECT_TRUE(status.ok()) << status.error_message();
            EXPECT_EQ(reply.server_name(), r.asked.server_name());
        } else {
            // The refusal repeats what the client asked for, name first and guid second, and the
            // match is exact down to the spaces.
            EXPECT_EQ(status.error_code(), grpc::StatusCode::FAILED_PRECONDITION);
            EXPECT_EQ(status.error_message(),
                      "El servidor no corresponde a la identidad solicitada: " +
                          r.asked.server_name() + " " + r.asked.server_guid());
        }
    }
}

// The log-in sends "ana" and expects "ANA" back: the user code is matched without regard to case
// and answered in its stored form.
TEST_P(ServerTest, LoginAnswersTheSessionTheUserAndItsCompanies) {
    const wire::LoginReply reply = server->login("ana", 2);
    EXPECT_GE(reply.session_token().size(), 32u); // at least 128 bits in hex
    EXPECT_GT(reply.session_id(), 0);
    EXPECT_EQ(reply.user_code(), "ANA");
    EXPECT_EQ(reply.user_name(), "Ana María Restrepo");
    EXPECT_EQ(reply.company(), 2);
    // ASSERT rather than EXPECT, because the indexed reads below would run out of range on a
    // shorter list.
    ASSERT_EQ(reply.companies_size(), 2);
    EXPECT_EQ(reply.companies(0).code(), 1);
    EXPECT_EQ(reply.companies(0).tax_id(), "900412783-1");
    EXPECT_EQ(reply.companies(1).country(), 169);
    EXPECT_EQ(server->count("SELECT COUNT(*) FROM GN_SESIO WHERE HSH_TOKE = '" +
                            reply.session_token() + "'"),
              0); // only the hash is stored
}

// A name stored with bytes that are no UTF-8 is answered with them replaced: a reply that
// carried them could not be read, and the log-in would fail for every user of the company.
TEST_P(ServerTest, LoginAnswersNamesWithBytesThatAreNoTextReplaced) {
    if (TestsOnPostgres())
        GTEST_SKIP() << "PostgreSQL stores no bytes that are not UTF-8 in a text column";
    // The two values cover different cases: E9 stands in the middle of a name, followed by a byte
    // that cannot continue a UTF-8 sequence, while E1 is the last byte, so its sequence is cut
    // short.
    server->execute("UPDATE GN_EMPRE SET NOM_EMPR = CAST(X'436166E974657261' AS TEXT) "
                    "WHERE COD_EMPR = 2; UPDATE GN_USUAR SET NOM_USUA = CAST(X'416EE1' AS TEXT) "
                    "WHERE COD_USUA = 'ANA'");
    // The log-in is to company 1 although the altered name belongs to company 2, since the reply
    // lists both companies of the user.
    const wire::LoginReply reply = server->login("ana", 1);
    EXPECT_EQ(reply.user_name(), "An\xEF\xBF\xBD");
    ASSERT_EQ(reply.companies_size(), 2);
    // EF BF BD is U+FFFD in UTF-8, one for the single bad byte. The literal works because "t" is
    // no hex digit; a following a to f or digit would be taken into the \xBD escape.
    EXPECT_EQ(reply.companies(1).name(), "Caf\xEF\xBF\xBDtera");
}

TEST_P(ServerTest, LoginRefusals) {
    struct Row {
        const char* name;
        const char* user;
        const char* password;
        int company;
        grpc::StatusCode code;
        const char* message;
    };
    // The first three rows share code and text, so a client cannot tell an unknown user from a
    // wrong password. LUIS sends the right password and therefore gets as far as the company
    // check.
    const Row rows[] = {
        {"wrong password", "ANA", "otra", 1, grpc::StatusCode::UNAUTHENTICATED,
         "Usuario o contraseña incorrectos"},
        {"unknown user, same answer", "PEDRO", kDemoPassword, 1, grpc::StatusCode::UNAUTHENTICATED,
         "Usuario o contraseña incorrectos"},
        {"empty password", "ANA", "", 1, grpc::StatusCode::UNAUTHENTICATED,
         "Usuario o contraseña incorrectos"},
        {"a company the user may not use", "LUIS", kDemoPassword, 2,
         grpc::StatusCode::PERMISSION_DENIED, "El usuario LUIS no tiene acceso a la empresa 2"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        wire::LoginReply reply;
        const grpc::Status status = server->tryLogin(r.user, r.password, r.company, &reply);
        EXPECT_EQ(status.error_code(), r.code);
        EXPECT_EQ(status.error_message(), r.message);
        EXPECT_TRUE(reply.session_token().empty());
    }
    // Of the rows above, those for PEDRO and LUIS send kDemoPassword, which gives this search
    // something to find if a refused log-in wrote its password to the log.
    for (const std::string& line : server->logLines())
        EXPECT_EQ(line.find(kDemoPassword), std::string::npos) << line;
}

TEST_P(ServerTest, SessionIdsStayUniqueAndTokensValidAcrossARestart) {
    const wire::LoginReply first = server->login();
    const wire::LoginReply second = server->login();
    // Consecutive ids hold only while nothing else logs in between the two calls.
    EXPECT_EQ(second.session_id(), first.session_id() + 1);
    server->stop();
    server->start();
    const wire::LoginReply third = server->login();
    // After the restart the id only has to be greater, so a gap in the numbering is allowed but a
    // reused id is not.
    EXPECT_GT(third.session_id(), second.session_id());
    const InvokeOutcome outcome = server->invoke(first.session_token(), "BuscarFechaServidor", {});
    EXPECT_TRUE(outcome.status.ok()) << outcome.status.error_message();
}

TEST_P(ServerTest, ASessionExpiresAfterItsLifetime) {
    // The test and the server's clock share this time point through the pointer, so the test can
    // move time without sleeping. It has no lock: change it only between calls.
    auto now =
        std::make_shared<std::chrono::system_clock::time_point>(std::chrono::system_clock::now());
    server->stop();
    server->options().sessionLifetime = std::chrono::hours(1);
    server->options().clock = [now] { return *now; };
    server->start();
    const std::string token = server->login().session_token();
    EXPECT_TRUE(server->invoke(token, "BuscarFechaServidor", {}).status.ok());
    *now += std::chrono::minutes(61);
    // The session was opened at the starting time with 60 minutes to live, and the clock now
    // stands 61 minutes later.
    const InvokeOutcome outcome = server->invoke(token, "BuscarFechaServidor", {});
    EXPECT_EQ(outcome.status.error_code(), grpc::StatusCode::UNAUTHENTICATED);
    EXPECT_EQ(outcome.status.error_message(), "Sesión no válida o vencida");
}

TEST_P(ServerTest, ACallPastItsDeadlineIsRejected) {
    // A valid session is used so that the deadline is the only reason left for refusing the call.
    const std::string token = server->login().session_token();
    wire::InvokeRequest request;
    request.set_operation("BuscarFechaServidor");
    grpc::ClientContext context;
    context.set_deadline(std::chrono::system_clock::now() - std::chrono::seconds(1));
    context.AddMetadata("x-qv-session", token);
    auto reader = server->stub().Invoke(&context, request);
    wire::InvokeReplyPart part;
    // The stream has to be read until Read returns false before Finish can give the final status.
    while (reader->Read(&part)) {
    }
    EXPECT_EQ(reader->Finish().error_code(), grpc::StatusCode::DEADLINE_EXCEEDED);
}

TEST_P(ServerTest, ParallelCallersEachGetTheirOwnSessionAndRows) {
    constexpr int kCallers = 12;
    std::vector<std::thread> callers;
    // Both vectors get their full size before a thread starts, so each caller writes its own
    // element and nothing is reallocated meanwhile.
    std::vector<int32_t> sessions(kCallers);
    std::vector<size_t> rows(kCallers);
    for (int i = 0; i < kCallers; ++i) {
        // The index is captured by value because the loop goes on changing it; even ones log in as
        // LUIS, odd ones as ANA, six callers each.
        callers.emplace_back([&, i] {
            const wire::LoginReply login = server->login(i % 2 ? "ANA" : "LUIS");
            sessions[static_cast<size_t>(i)] = login.session_id();
            rows[static_cast<size_t>(i)] =
                server->open(login.session_token(), "DtsPTemporal", "select * from gn_divip")
                    .rows.size();
        });
    }
    // The results may be read only after every thread has been joined.
    for (auto& caller : callers)
        caller.join();
    // adjacent_find compares neighbours only, so equal ids must first be brought together by
    // sorting. The smallest then stands in front, and checking it against 0 covers them all.
    std::sort(sessions.begin(), sessions.end());
    EXPECT_EQ(std::adjacent_find(sessions.begin(), sessions.end()), sessions.end());
    EXPECT_GT(sessions.front(), 0);
    for (const size_t count : rows)
        EXPECT_EQ(count, 444u);
}

// Runs every TEST_P of ServerTest above once per transport, so a new test must hold both in
// process and over TCP.
INSTANTIATE_TEST_SUITE_P(Transports, ServerTest,
                         ::testing::Values(Transport::InProcess, Transport::Tcp), TransportName);

} // namespace
