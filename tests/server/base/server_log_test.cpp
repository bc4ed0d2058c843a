// The server's log: its levels, and the line standard error gets.
#include "base/server_log.h"

#include <gtest/gtest.h>
#include <regex>
#include <vector>

using namespace qv::server;

namespace {

TEST(ServerLog, KeepsTheLinesOfItsLevelAndAbove) {
    std::vector<std::string> kept;
    // The sink replaces standard error, so the test sees exactly the lines that pass the level.
    ServerLog log([&kept](const std::string& line) { kept.push_back(line); }, LogLevel::Warning);
    log.write("debug", LogLevel::Debug);
    // A line written without a level counts as Info, which is below Warning and is dropped.
    log.write("info");
    log.warning("warning");
    log.write("error", LogLevel::Error);
    EXPECT_EQ(kept, (std::vector<std::string>{"warning", "error"}));
}

TEST(ServerLog, StandardErrorGetsTheTimeAndTheLevelBeforeEachLine) {
    // Without a sink the log writes to standard error, and without a level it leaves Debug lines
    // out.
    ServerLog log;
    testing::internal::CaptureStderr();
    log.warning("Login refused user='X'\nforged line");
    log.write("hidden", LogLevel::Debug);
    const std::string written = testing::internal::GetCapturedStderr();
    // regex_match must cover the whole output, so a second line, such as the hidden one, would
    // fail it. The newline inside the text has to appear as a backslash and an n, which keeps a
    // client from forging a log line of its own.
    EXPECT_TRUE(std::regex_match(
        written, std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d(\.\d+)? WARNING Login refused )"
                            R"(user='X'\\nforged line\n)")))
        << written;
}

// Whatever a text holds, nothing of it reaches a terminal as a control, nor turns a line
// around: the log's lines and a client text of them escape the same characters.
TEST(ServerLog, EveryControlOfATextIsEscaped) {
    const struct {
        const char* name;
        std::string text;
        std::string shown;
    } cases[] = {
        {"C0 and DEL", "a\x1b[2J\x7f\n", "a\\x1B[2J\\x7F\\n"},
        {"CSI, the C1 escape", "a\u009b2Jb", "a\\u009B2Jb"},
        {"next line", "a\u0085b", "a\\u0085b"},
        {"line and paragraph separators", "a\u2028b\u2029c", "a\\u2028b\\u2029c"},
        {"right-to-left override", "txt.\u202eexe", "txt.\\u202Eexe"},
        {"isolates and marks", "\u2066\u2069\u200f\u061c", "\\u2066\\u2069\\u200F\\u061C"},
        {"a raw C1 byte, no UTF-8",
         "a\x9b"
         "b",
         "a\\x9Bb"},
        {"letters of any script stay", "Ñandú 東京 \u00a0", "Ñandú 東京 \u00a0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each text goes through TerminalSafe directly and through a log with its own sink, and
        // both must give the same result.
        EXPECT_EQ(TerminalSafe(c.text), c.shown);
        std::vector<std::string> kept;
        ServerLog log([&kept](const std::string& line) { kept.push_back(line); });
        log.write(c.text);
        EXPECT_EQ(kept, std::vector<std::string>{c.shown});
        // The raw byte is left out for LogText because it is not valid UTF-8; the other cases must
        // agree.
        if (std::string(c.name) != "a raw C1 byte, no UTF-8") {
            EXPECT_EQ(LogText(c.text), c.shown);
        }
    }
    EXPECT_EQ(LogText("a\\b\u202e"), "a\\\\b\\u202E");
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
        // A known name must survive the way to its level and back. Names without a level, such as
        // "warn" and the empty one, have nothing to convert.
        if (c.level) {
            EXPECT_EQ(LogLevelOf(LogLevelName(*c.level)), c.level);
        }
    }
}

} // namespace
