/*
 * Exercises AtomicFile in a real folder made anew for each test and judges it mostly by what that
 * folder holds afterwards. Content goes through the buffer into a hidden temporary file; sync()
 * writes out the rest and publish() gives it the final name, so until then the target is absent or
 * keeps its earlier text. Dropping the object before publish(), or calling unpublish() after it,
 * must leave no entry. Failures must arrive as FileError, provoked here by a missing folder, a
 * file-size limit and a directory that occupies the name.
 */
#include "core/atomicfile.h"

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace qv;

namespace {

class AtomicFileTest : public testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp writes the chosen letters over the X's, so this must be a writable array, read
        // only after the call.
        char pattern[] = "/tmp/qv-atomic-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(folder); }

    static std::string contentOf(const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream out;
        out << in.rdbuf();
        return out.str();
    }
    size_t entries() const {
        // The iterator skips only "." and "..", so a leftover temporary file counts although its
        // name begins with a dot.
        return static_cast<size_t>(std::distance(std::filesystem::directory_iterator(folder),
                                                 std::filesystem::directory_iterator()));
    }

    std::filesystem::path folder;
};

TEST_F(AtomicFileTest, TheFinalNameAppearsOnlyWithTheWholeContent) {
    const auto target = folder / "SAPCAB.txt";
    std::string expected;
    {
        AtomicFile file(target);
        for (int i = 0; i < 200000; ++i) { // several buffers' worth
            file.buffer() += "line " + std::to_string(i) + "\r\n";
            file.writeIfFull();
        }
        // Some lines are already in the temporary file and the rest still in the buffer; joined
        // before sync() they are the whole content.
        expected = contentOf(file.temporaryPath()) + file.buffer();
        EXPECT_FALSE(std::filesystem::exists(target));
        // rfind from position 0 can match only at the start, which makes this a prefix test.
        EXPECT_EQ(file.temporaryPath().filename().string().rfind(".SAPCAB.txt.", 0), 0u);
        file.sync();
        file.publish();
        SyncFolder(folder);
    }
    EXPECT_EQ(contentOf(target), expected);
    EXPECT_EQ(entries(), 1u); // no temporary file left beside it
    struct stat info {};
    ASSERT_EQ(::stat(target.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(AtomicFileTest, AFileNotPublishedOrTakenBackLeavesNothing) {
    {
        AtomicFile file(folder / "half.txt");
        file.buffer() = "half";
        file.sync();
    }
    EXPECT_EQ(entries(), 0u);

    AtomicFile file(folder / "taken-back.txt");
    file.sync();
    file.publish();
    EXPECT_TRUE(std::filesystem::exists(folder / "taken-back.txt"));
    // The object is still alive here, so a count of zero means that neither name is left, not that
    // the destructor tidied up.
    file.unpublish();
    EXPECT_EQ(entries(), 0u);
}

TEST_F(AtomicFileTest, AFolderThatCannotTakeTheFileIsAFileErrorNamingIt) {
    const auto missing = folder / "missing" / "x.txt";
    try {
        AtomicFile file(missing);
        FAIL() << "created a file in a missing folder";
    } catch (const FileError& e) {
        EXPECT_NE(std::string(e.what()).find((folder / "missing").string()), std::string::npos)
            << e.what();
    }
    EXPECT_THROW(SyncFolder(folder / "missing"), FileError);
}

TEST_F(AtomicFileTest, PublishingReplacesAnEarlierFileWhole) {
    const auto target = folder / "sap.txt";
    std::ofstream(target) << "versión anterior";
    AtomicFile file(target);
    file.buffer() = "versión nueva";
    file.sync();
    EXPECT_EQ(contentOf(target), "versión anterior");
    file.publish();
    EXPECT_EQ(contentOf(target), "versión nueva");
    EXPECT_EQ(entries(), 1u);
}

TEST_F(AtomicFileTest, AFailedWriteOrRenameLeavesNoFile) {
    // The child writes past a file-size limit, so the write itself fails half-way.
    const pid_t child = ::fork();
    if (child == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        // With SIGXFSZ ignored, a write beyond 4096 bytes fails with an error instead of killing
        // the process. The limit is set in a child because it would also bind the tests that
        // follow.
        const struct rlimit limit { 4096, 4096 };
        ::setrlimit(RLIMIT_FSIZE, &limit);
        // Unwinding destroys the AtomicFile before the handler runs; that matters because _exit
        // runs no destructors and would leave the temporary file.
        try {
            AtomicFile file(folder / "sap.txt");
            file.buffer().assign(64 * 1024, 'x');
            file.sync();
        } catch (const FileError&) {
            ::_exit(0);
        }
        ::_exit(1);
    }
    ASSERT_GT(child, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "no error raised";
    EXPECT_EQ(entries(), 0u);

    // A rename cannot put a file in the place of a directory, so publish() fails after a good
    // sync().
    std::filesystem::create_directories(folder / "sap.txt" / "ocupado");
    {
        AtomicFile file(folder / "sap.txt");
        file.buffer() = "datos";
        file.sync();
        EXPECT_THROW(file.publish(), FileError);
    }
    EXPECT_EQ(entries(), 1u); // only the folder that took the name
    EXPECT_TRUE(std::filesystem::is_directory(folder / "sap.txt"));
}

} // namespace
