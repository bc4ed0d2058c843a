/*
 * Checks the file helpers on a real temporary folder: existence tests through links, folder
 * creation with its permission bits, deletion and copying. The helpers report failure by returning
 * false and leaving a system error code for GetLastError, so the failure tests clear that code
 * first and then compare it with the errno value expected. The copy tests also read the files
 * back, because a refused copy must leave both sides as they were.
 */
#include "filetestsupport.h"
#include "platform/filesystem.h"
#include "platform/systemerror.h"

#include <QDir>
#include <QFile>
#include <cerrno>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace qv;
using test::FilesFixture;

namespace {

// The mask drops the file type bits and keeps the permissions. A failed stat leaves the zeroed
// structure, so a missing path yields 0 and fails the comparison.
mode_t ModeOf(const QString& path) {
    struct stat st {};
    ::stat(QFile::encodeName(path).constData(), &st);
    return st.st_mode & 07777;
}

using FileSystem = FilesFixture;

TEST_F(FileSystem, FilesAndFoldersFollowLinks) {
    const QString file = Create(QStringLiteral("a.txt"));
    ASSERT_TRUE(QDir().mkdir(Path(QStringLiteral("sub"))));
    QFile::link(file, Path(QStringLiteral("link-to-file")));
    QFile::link(Path(QStringLiteral("sub")), Path(QStringLiteral("link-to-folder")));
    // The target does not exist, so the link itself is there but counts as neither file nor
    // folder.
    QFile::link(Path(QStringLiteral("gone")), Path(QStringLiteral("dangling")));

    struct Row {
        const char* name;
        bool file;
        bool folder;
    };
    const Row rows[] = {
        {"a.txt", true, false},          {"sub", false, true},       {"link-to-file", true, false},
        {"link-to-folder", false, true}, {"dangling", false, false}, {"missing", false, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(FileExists(Path(QString::fromUtf8(r.name))), r.file);
        EXPECT_EQ(DirectoryExists(Path(QString::fromUtf8(r.name))), r.folder);
    }
}

TEST_F(FileSystem, ForceDirectoriesCreatesParentsWithTheAskedMode) {
    // The trailing slash must not add an empty last component or make the call fail.
    const QString ownerOnly = Path(QStringLiteral("nomina/2024/enero/"));
    ASSERT_TRUE(ForceDirectories(ownerOnly, true));
    // The owner-only mode has to reach the parents created on the way, not just the last folder.
    EXPECT_EQ(ModeOf(Path(QStringLiteral("nomina"))), 0700u);
    EXPECT_EQ(ModeOf(Path(QStringLiteral("nomina/2024/enero"))), 0700u);

    // The umask belongs to the whole process, so it is fixed for one call and put back before the
    // ASSERT, which would leave the function on failure. With 022, the usual 0777 becomes 0755.
    const mode_t mask = ::umask(022);
    const bool shared = ForceDirectories(Path(QStringLiteral("nomina/publico/x")));
    ::umask(mask);
    ASSERT_TRUE(shared);
    EXPECT_EQ(ModeOf(Path(QStringLiteral("nomina/publico/x"))), 0755u);
    EXPECT_EQ(ModeOf(Path(QStringLiteral("nomina"))), 0700u) << "existing folders keep theirs";

    EXPECT_TRUE(ForceDirectories(ownerOnly, true)) << "an existing folder is success";
}

TEST_F(FileSystem, ForceDirectoriesAndDeleteFileReportFailures) {
    const QString file = Create(QStringLiteral("a.txt"));
    struct Row {
        const char* name;
        std::function<bool()> call;
        int code;
    };
    const Row rows[] = {
        {"folder below a file", [&] { return ForceDirectories(file + QStringLiteral("/sub")); },
         ENOTDIR},
        {"empty path", [] { return ForceDirectories(QString()); }, ENOENT},
        {"delete a missing file", [&] { return DeleteFile(Path(QStringLiteral("missing"))); },
         ENOENT},
        {"delete a folder", [&] { return DeleteFile(m_dir.path()); }, EISDIR},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // Clearing the code first keeps one row from passing on the error left by the row before.
        SetLastError(0);
        EXPECT_FALSE(r.call());
        EXPECT_EQ(GetLastError(), r.code);
    }
    EXPECT_TRUE(DeleteFile(file));
    EXPECT_FALSE(QFile::exists(file));
}

TEST_F(FileSystem, CopyReplacesATargetUnlessAskedNotTo) {
    const QString source = Create(QStringLiteral("nuevo.txt"), "corto");
    const QString target = Create(QStringLiteral("destino.txt"), "un contenido anterior largo");

    // The source is shorter than the old target, so any bytes left from the earlier content would
    // show.
    ASSERT_TRUE(CopyFile(source, target, false));
    EXPECT_EQ(Content(target), "corto");

    const QString other = Create(QStringLiteral("otro.txt"), "otro");
    SetLastError(0);
    // With the last argument true an existing target is an error, while a new name, as further
    // down, is still copied.
    EXPECT_FALSE(CopyFile(other, target, true));
    EXPECT_EQ(GetLastError(), EEXIST);
    EXPECT_EQ(Content(target), "corto");

    EXPECT_TRUE(CopyFile(other, Path(QStringLiteral("nuevo2.txt")), true));
    EXPECT_EQ(Content(Path(QStringLiteral("nuevo2.txt"))), "otro");

    // Opening the target for writing would empty the source before it was read, so this case has
    // to be refused up front.
    EXPECT_FALSE(CopyFile(source, source, false));
    EXPECT_EQ(Content(source), "corto") << "a copy onto itself must not empty the source";
}

TEST_F(FileSystem, CopyOntoAMissingFolderKeepsTheSystemsError) {
    const QString source = Create(QStringLiteral("nuevo.txt"));
    SetLastError(0);
    EXPECT_FALSE(CopyFile(source, Path(QStringLiteral("no-existe/nuevo.txt")), false));
    ASSERT_EQ(GetLastError(), ENOENT);
    EXPECT_EQ(SysErrorMessage(GetLastError()), QString::fromLocal8Bit(std::strerror(ENOENT)));

    EXPECT_FALSE(CopyFile(Path(QStringLiteral("missing")), Path(QStringLiteral("b")), false));
    EXPECT_EQ(GetLastError(), ENOENT);
    // A missing source must be noticed before the target is created, or an empty file would
    // remain.
    EXPECT_FALSE(QFile::exists(Path(QStringLiteral("b"))));
}

} // namespace
