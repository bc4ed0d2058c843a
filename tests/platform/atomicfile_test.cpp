/*
 * Checks in a real folder that an atomically written file appears whole or not at all. The data
 * goes to a temporary file in the target's own folder and takes the final name at Commit; each
 * test then looks at what the folder holds, after success, abandonment or failure.
 */
#include "filetestsupport.h"
#include "platform/atomicfile.h"
#include "platform/error.h"
#include "platform/filesystem.h"
#include "platform/pathtext.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace qv;
using test::FilesFixture;

namespace {

using AtomicFile = FilesFixture;

TEST_F(AtomicFile, CommitReplacesTheFinalFileAndLeavesNothingElse) {
    const QString path = Create(QStringLiteral("sap.txt"), "versión anterior");
    WriteFileAtomic(path, "versión nueva");
    EXPECT_EQ(Content(path), "versión nueva");
    EXPECT_EQ(Entries(), QStringList{QStringLiteral("sap.txt")});
}

TEST_F(AtomicFile, NoFinalFileUntilCommitAndNoneWithout) {
    const QString path = Path(QStringLiteral("sap.txt"));
    {
        // Leaves the block without Commit, so the destructor has to remove the temporary file.
        TAtomicFile file(path);
        file.Write(QByteArray("mitad"));
        EXPECT_FALSE(QFile::exists(path));
        EXPECT_EQ(ExtractFilePath(file.TemporaryName()), ExtractFilePath(path));
    }
    EXPECT_TRUE(Entries().isEmpty()) << Entries().join(QLatin1Char(' ')).toStdString();
}

TEST_F(AtomicFile, AFailedWriteLeavesNoFile) {
    const QString path = Path(QStringLiteral("sap.txt"));
    // The child writes past a file-size limit, so the write itself fails half-way.
    const pid_t child = ::fork();
    // The limit applies to the child alone. It ends with _exit so that it does not run the
    // parent's test cleanup.
    if (child == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        // 4096 bytes against the 65536 written. With SIGXFSZ ignored, the write reports an error
        // instead of killing the process.
        const struct rlimit limit {4096, 4096};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        try {
            WriteFileAtomic(path, QByteArray(64 * 1024, 'x'));
        } catch (const Exception& e) {
            ::_exit(e.kind() == ErrorKind::InOut ? 0 : 2);
        }
        ::_exit(1);
    }
    ASSERT_GT(child, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: no error raised, 2: wrong kind";
    EXPECT_TRUE(Entries().isEmpty()) << Entries().join(QLatin1Char(' ')).toStdString();
}

TEST_F(AtomicFile, AFailedRenameRemovesTheTemporaryFile) {
    // A folder that is not empty holds the final name, so the rename cannot succeed.
    ASSERT_TRUE(QDir().mkpath(Path(QStringLiteral("sap.txt/ocupado"))));
    TAtomicFile file(Path(QStringLiteral("sap.txt")));
    file.Write(QByteArray("datos"));
    EXPECT_THROW(file.Commit(), Exception);
    EXPECT_EQ(Entries(), QStringList{QStringLiteral("sap.txt")});
    EXPECT_TRUE(DirectoryExists(Path(QStringLiteral("sap.txt"))));
}

TEST_F(AtomicFile, AMissingFolderFailsAtOnce) {
    EXPECT_THROW(WriteFileAtomic(Path(QStringLiteral("no-existe/sap.txt")), "x"), Exception);
}

} // namespace
