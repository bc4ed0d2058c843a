#include "auth/users.h"
#include "base/server_error.h"
#include "db/connection_pool.h"
#include "providers/provider.h"
#include "rpc/call_limits.h"

#include <chrono>
#include <gtest/gtest.h>
#include <string_view>
#include <type_traits>

using namespace qv::server;

// Arguments of the same type side by side swap without a word from the compiler: these take
// a password of its own type, or their sizes by name, so the swapped call does not compile.
static_assert(std::is_invocable_v<decltype(SetPassword)&, Connection&, std::string_view, Password,
                                  PasswordCost>);
static_assert(!std::is_invocable_v<decltype(SetPassword)&, Connection&, std::string_view,
                                   std::string_view, PasswordCost>);
static_assert(!std::is_invocable_v<decltype(SetPassword)&, Connection&, Password, std::string_view,
                                   PasswordCost>);
static_assert(!std::is_convertible_v<std::string_view, Password>);

static_assert(!std::is_constructible_v<ConnectionPool, ConnectionPool::Opener, size_t>);
static_assert(!std::is_constructible_v<ConnectionPool, ConnectionPool::Opener, size_t, size_t>);
static_assert(
    std::is_constructible_v<ConnectionPool, ConnectionPool::Opener, ConnectionPool::Limits>);

static_assert(!std::is_constructible_v<SessionCallLimit, size_t>);
static_assert(!std::is_constructible_v<SessionCallLimit, size_t, size_t>);

static_assert(!std::is_constructible_v<PacketWriter, PacketWriter::Sink, size_t>);
static_assert(!std::is_constructible_v<PacketWriter, PacketWriter::Sink, size_t, size_t>);

// Each limit counts what its name says: the session's calls, then the user's over all its
// sessions.
TEST(SessionCallLimit, EachLimitCountsWhatItsNameSays) {
    SessionCallLimit limit({.perSession = 1, .perUser = 3});
    auto first = limit.enter(1, "ana");
    EXPECT_THROW(limit.enter(1, "ana"), ServerError) << "a second call of one session";
    auto second = limit.enter(2, "ana");
    auto third = limit.enter(3, "ana");
    try {
        limit.enter(4, "ana");
        ADD_FAILURE() << "a fourth call of one user";
    } catch (const ServerError& e) {
        EXPECT_EQ(e.code(), ErrorCode::ResourceExhausted);
        EXPECT_NE(e.message().find("usuario (máximo 3)"), std::string::npos) << e.message();
    }
    auto otherUser = limit.enter(5, "luis");
}
