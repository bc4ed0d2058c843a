/*
 * Checks FileIsHeld against files locked or merely opened by a second process, files this process
 * has open, and paths that nobody holds. A HoldingProcess keeps each file busy for the length of a
 * block, so the same path can be asked about while held and again once released.
 */
#include "filetestsupport.h"
#include "platform/exclusivefile.h"
#include "platform/fileheld.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

using namespace qv;
using test::FilesFixture;
using test::Hold;
using test::HoldingProcess;

namespace {

using HeldFile = FilesFixture;

TEST_F(HeldFile, AnotherProcessHoldingTheFile) {
    const struct {
        const char* name;
        Hold hold;
    } rows[] = {
        {"flock", Hold::Flock},
        {"fcntl lock", Hold::FcntlLock},
        {"open without a lock", Hold::OpenOnly},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        const QString path = Create(QString::fromUtf8(r.name));
        {
            // The child has the file open before the constructor returns, and leaving the block
            // ends it, so the two checks need no delays.
            HoldingProcess other(path, r.hold);
            ASSERT_TRUE(other.Holding());
            EXPECT_TRUE(FileIsHeld(path));
        }
        EXPECT_FALSE(FileIsHeld(path)) << "free again once the other process is gone";
    }
}

TEST_F(HeldFile, FilesNobodyHoldsAndThingsThatAreNoFiles) {
    const QString freeFile = Create(QStringLiteral("libre.txt"));
    const QString readOnly = Create(QStringLiteral("solo-lectura.txt"));
    ASSERT_TRUE(QFile::setPermissions(readOnly, QFile::ReadOwner | QFile::ReadGroup));
    const QString noAccess = Create(QStringLiteral("sin-acceso.txt"));
    ASSERT_TRUE(QFile::setPermissions(noAccess, QFile::Permissions()));
    ASSERT_TRUE(QDir().mkdir(Path(QStringLiteral("carpeta"))));

    // A file whose permissions deny writing counts as held although no process has it open; a
    // missing path or a folder does not.
    struct Row {
        const char* name;
        QString path;
        bool held;
    };
    const Row rows[] = {
        {"free file", freeFile, false},
        {"read-only file", readOnly, true},
        {"file without access", noAccess, true},
        {"missing path", Path(QStringLiteral("missing")), false},
        {"folder", Path(QStringLiteral("carpeta")), false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(FileIsHeld(r.path), r.held);
    }
    // This second query on the same file would be true if the first had left a lock or descriptor
    // behind.
    EXPECT_FALSE(FileIsHeld(freeFile)) << "checking must not leave the file held";
}

TEST_F(HeldFile, AFileOfOursOpenForExclusiveWriting) {
    const QString path = Path(QStringLiteral("propio.txt"));
    {
        // A hold by the calling process must be seen too. An fcntl lock test alone would not show
        // it, since such locks never conflict within one process.
        TExclusiveFile file(path);
        EXPECT_TRUE(FileIsHeld(path));
    }
    EXPECT_FALSE(FileIsHeld(path));
}

} // namespace
