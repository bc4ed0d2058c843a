// qvorpane-server generate killed (SIGKILL) at each step of its delivery, through strace's
// fault injection, and at random moments: the public folder holds whole pairs at every
// instant, the next delivery finishes what the killed one started, and the journal's
// delivered rows are what the folder holds.
#include "db/database.h"
#include "db/dialect.h"
#include "generation_fixture.h"

#include <chrono>
#include <csignal>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <random>
#include <set>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace qv::server;
using namespace qv::server::test;
namespace fs = std::filesystem;

namespace {

std::vector<std::string> entries(const fs::path& folder) {
    return fs::exists(folder) ? FolderEntries(folder) : std::vector<std::string>();
}

struct JournalRun {
    int64_t session = 0;
    std::string header;
    std::string headerSha;
    std::string items;
    std::string itemsSha;
    std::string state;
};

class DeliveryKillTest : public GenerationTest {
  protected:
    void SetUp() override {
        if (std::system("command -v strace > /dev/null 2>&1") != 0)
            GTEST_SKIP() << "strace is not installed (scripts/install-deps.sh installs it)";
        GenerationTest::SetUp();
        delivery = server->folder() / "publico";
        scratch = server->folder() / "tmp";
        fs::create_directories(delivery);
        fs::create_directories(scratch);
    }

    // The command line of a generation of 29/02/2024 into the folder.
    std::string command(bool replace) const {
        return "TMPDIR='" + scratch.string() + "' '" QV_SERVER_EXECUTABLE "' generate --db '" +
               server->database().string() +
               "' --company 1 --date 29/02/2024 --sap-user SAPNOMINA --user ANA --deliver-to '" +
               delivery.string() + "'" + (replace ? " --replace" : "") +
               " > /dev/null 2>&1 < /dev/null";
    }

    int generate(bool replace = true) {
        const int status = std::system(command(replace).c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // The same, killed on entering its `call`-th call of `syscall` (or failing it with
    // `error`): the kill comes before the call does anything.
    void generateFaulted(const std::string& syscall, int call, const std::string& fault) {
        const std::string traced = "strace -f -o /dev/null -e inject=" + syscall + ":" + fault +
                                   ":when=" + std::to_string(call) + " sh -c \"" +
                                   escaped(command(true)) + "\"";
        std::system(traced.c_str());
    }

    static std::string escaped(const std::string& text) {
        std::string out;
        for (const char c : text) {
            if (c == '"' || c == '\\' || c == '$' || c == '`')
                out += '\\';
            out += c;
        }
        return out;
    }

    std::vector<JournalRun> journal() {
        auto db = OpenDatabase(server->database().string());
        auto query = db->prepare(
            "SELECT RMT_IPRO, ARC_CABE, SHA_CABE, ARC_DETA, SHA_DETA, EST_ENTR FROM NM_SAPCR "
            "WHERE TIP_CORR = 'G' ORDER BY RMT_CORR");
        std::vector<JournalRun> runs;
        while (query->step())
            runs.push_back({IntegerOf(query->column(0)), TextOf(query->column(1)),
                            TextOf(query->column(2)), TextOf(query->column(3)),
                            TextOf(query->column(4)), TextOf(query->column(5))});
        return runs;
    }

    // At every instant: each header with its whole item file beside it, one header of the
    // company and date at most, every file of the folder whole (the bytes of the date, the
    // same in every run but for the session in the name). Returns the current header.
    std::string checkFolder() {
        std::string current;
        for (const std::string& name : entries(delivery)) {
            if (name.rfind("SAPCAB_", 0) == 0) {
                EXPECT_TRUE(current.empty()) << "two headers: " << current << ", " << name;
                current = name;
                const std::string items = "SAPDET_" + name.substr(7);
                EXPECT_TRUE(fs::exists(delivery / items)) << name << " without its items";
                EXPECT_TRUE(headerSha.empty() || Sha256Of(delivery / name) == headerSha)
                    << name << " cut";
            } else if (name.rfind("SAPDET_", 0) == 0 && !itemsSha.empty()) {
                EXPECT_EQ(Sha256Of(delivery / name), itemsSha) << name << " cut";
            }
        }
        for (const std::string& name : entries(delivery / "Reemplazados"))
            if (!headerSha.empty()) {
                EXPECT_EQ(Sha256Of(delivery / "Reemplazados" / name),
                          name.rfind("SAPCAB_", 0) == 0 ? headerSha : itemsSha)
                    << name << " cut";
            }
        return current;
    }

    // After a delivery that was not killed: one current pair, the latest delivered run's,
    // and every delivered run's pair in the folder or in Reemplazados.
    void checkSettled() {
        const std::string current = checkFolder();
        ASSERT_FALSE(current.empty());
        std::set<std::string> kept;
        for (const std::string& name : entries(delivery / "Reemplazados"))
            kept.insert(name.substr(0, name.rfind('_'))); // without its time
        const std::vector<JournalRun> runs = journal();
        const JournalRun* latest = nullptr;
        for (const JournalRun& run : runs) {
            if (run.state != "E")
                continue;
            latest = &run;
            EXPECT_EQ(run.headerSha, headerSha);
            EXPECT_EQ(run.itemsSha, itemsSha);
            for (const std::string& file : {run.header, run.items}) {
                const std::string stem = file.substr(0, file.size() - 4);
                EXPECT_TRUE(fs::exists(delivery / file) || kept.count(stem))
                    << file << " recorded delivered but not in the folder";
            }
        }
        ASSERT_NE(latest, nullptr);
        EXPECT_EQ(latest->header, current) << "the journal's latest delivery is the current pair";
        // And the other way round: every pair that stands or stood delivered is recorded so.
        std::set<std::string> recorded;
        for (const JournalRun& run : runs)
            if (run.state == "E")
                recorded.insert(run.header.substr(0, run.header.size() - 4));
        EXPECT_TRUE(recorded.count(current.substr(0, current.size() - 4)));
        for (const std::string& stem : kept) {
            if (stem.rfind("SAPCAB_", 0) == 0) {
                EXPECT_TRUE(recorded.count(stem)) << stem << " delivered but not recorded";
            }
        }
        std::vector<std::string> hidden;
        for (const std::string& name : entries(delivery))
            if (name[0] == '.')
                hidden.push_back(name);
        EXPECT_TRUE(hidden.empty()) << hidden.front();
        EXPECT_TRUE(entries(scratch).empty()) << "a killed run's private folder stayed";
    }

    fs::path delivery;
    fs::path scratch;
    std::string headerSha;
    std::string itemsSha;
};

TEST_F(DeliveryKillTest, AKillAtAnyRenameOrAnyMomentLeavesWholePairsThatTheNextRunCompletes) {
    ASSERT_EQ(generate(false), 0);
    const std::string first = checkFolder();
    headerSha = Sha256Of(delivery / first);
    itemsSha = Sha256Of(delivery / ("SAPDET_" + first.substr(7)));
    // Its four renames: the earlier header and items retired, the new items and header
    // published; a fifth kill point finds none left.
    for (int call = 1; call <= 5; ++call) {
        SCOPED_TRACE("killed at rename " + std::to_string(call));
        generateFaulted("renameat2", call, "signal=SIGKILL");
        checkFolder();
        ASSERT_EQ(generate(), 0);
        checkSettled();
    }
    std::mt19937 random(20240229);
    for (int round = 0; round < 6; ++round) {
        const int delay = std::uniform_int_distribution<int>(20, 400)(random);
        SCOPED_TRACE("killed after " + std::to_string(delay) + " ms");
        const pid_t child = fork();
        if (child == 0) {
            execl("/bin/sh", "sh", "-c", ("exec " + command(true)).c_str(), nullptr);
            _exit(127);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(delay));
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        checkFolder();
    }
    ASSERT_EQ(generate(), 0);
    checkSettled();
}

// A run killed before its pair had its names was not delivered: the next run needs no
// --replace, and a delivery the folder refuses (no room for a name) is recorded as not
// delivered, naming why, with the earlier pair kept.
TEST_F(DeliveryKillTest, AnUndeliveredRunNeitherBlocksTheNextNorCountsAsDelivered) {
    generateFaulted("renameat2", 1, "signal=SIGKILL");
    EXPECT_TRUE(checkFolder().empty());
    std::vector<JournalRun> runs = journal();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_NE(runs[0].state, "E");
    EXPECT_FALSE(entries(scratch).empty()) << "the killed run's folder, until the next";
    ASSERT_EQ(generate(false), 0) << "nothing was delivered before";
    const std::string delivered = checkFolder();
    headerSha = Sha256Of(delivery / delivered);
    itemsSha = Sha256Of(delivery / ("SAPDET_" + delivered.substr(7)));
    checkSettled();

    generateFaulted("renameat2", 3, "error=ENOSPC");
    EXPECT_EQ(checkFolder(), delivered) << "the earlier pair kept";
    runs = journal();
    EXPECT_EQ(runs.back().state, "N");
    EXPECT_EQ(server->count("SELECT COUNT(*) FROM NM_SAPCR WHERE EST_ENTR = 'N' AND MOT_ENTR "
                            "LIKE 'Error al subir el archivo a %No space left on device (28)'"),
              1);
}

} // namespace
