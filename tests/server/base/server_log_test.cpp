// The server's log: its levels, and the line standard error gets.
#include "base/server_log.h"

#include <gtest/gtest.h>
#include <regex>
#include <vector>

using namespace qv::server;

namespace {

TEST(ServerLog, KeepsTheLinesOfItsLevelAndAbove) {
    std::vector<std::string> kept;
    ServerLog log([&kept](const std::string& line) { kept.push_back(line); }, LogLevel::Warning);
    log.write("debug", LogLevel::Debug);
    log.write("info");
    log.warning("warning");
    log.write("error", LogLevel::Error);
    EXPECT_EQ(kept, (std::vector<std::string>{"warning", "error"}));
}

TEST(ServerLog, StandardErrorGetsTheTimeAndTheLevelBeforeEachLine) {
    ServerLog log;
    testing::internal::CaptureStderr();
    log.warning("Login refused user='X'\nforged line");
    log.write("hidden", LogLevel::Debug);
    const std::string written = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(std::regex_match(
        written, std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d(\.\d+)? WARNING Login refused )"
                            R"(user='X'\\nforged line\n)")))
        << written;
}

TEST(ServerLog, LevelNamesAreReadInAnyCase) {
    const struct {
        const char* name;
        std::optional<LogLevel> level;
    } cases[] = {{"debug", LogLevel::Debug},     {"INFO", LogLevel::Info},
                 {"Warning", LogLevel::Warning}, {"error", LogLevel::Error},
                 {"warn", std::nullopt},         {"", std::nullopt}};
    for (const auto& c : cases) {
        EXPECT_EQ(LogLevelOf(c.name), c.level) << c.name;
        if (c.level) {
            EXPECT_EQ(LogLevelOf(LogLevelName(*c.level)), c.level);
        }
    }
}

} // namespace
