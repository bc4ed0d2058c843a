/*
 * Checks that opening a TExclusiveFile creates or empties its target, and that a file locked by
 * another process is refused with its content intact. Real files in a temporary folder are used,
 * and a HoldingProcess supplies the competing lock. Failures arrive as exceptions whose message
 * names the path and the cause.
 */
#include "filetestsupport.h"
#include "platform/error.h"
#include "platform/exclusivefile.h"
#include "platform/systemerror.h"

#include <cerrno>
#include <gtest/gtest.h>
#include <optional>

using namespace qv;
using test::FilesFixture;
using test::Hold;
using test::HoldingProcess;

namespace {

using ExclusiveFile = FilesFixture;

TEST_F(ExclusiveFile, CreatesAnewOrEmpties) {
    struct Row {
        const char* name;
        // No value means the file does not exist beforehand, which differs from an existing file
        // of zero bytes.
        std::optional<QByteArray> before;
    };
    const Row rows[] = {
        {"new file", std::nullopt},
        {"longer existing file", QByteArray("contenido anterior mucho más largo")},
        {"empty existing file", QByteArray()},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const QString path = Path(QString::fromUtf8(r.name));
        if (r.before)
            Create(QString::fromUtf8(r.name), *r.before);
        {
            // The inner block destroys the file object before the content is read back.
            TExclusiveFile file(path);
            file.Write(QByteArray("nuevo"));
            // The explicit length carries the zero byte through: 5 bytes of "nuevo" plus 2 here
            // make the 7 expected below.
            file.Write("\0x", 2);
            file.Flush();
        }
        EXPECT_EQ(Content(path), QByteArray("nuevo\0x", 7));
    }
}

TEST_F(ExclusiveFile, RefusesAFileLockedByAnotherProcessAndLeavesItAlone) {
    // On Linux flock and fcntl locks on a local file do not see each other, so a check for one
    // kind would miss the other.
    for (Hold hold : {Hold::Flock, Hold::FcntlLock}) {
        SCOPED_TRACE(hold == Hold::Flock ? "flock" : "fcntl");
        const QString path = Create(QStringLiteral("bloqueado.txt"), "de otro");
        HoldingProcess other(path, hold);
        ASSERT_TRUE(other.Holding());
        try {
            TExclusiveFile file(path);
            ADD_FAILURE() << "opened a locked file";
        } catch (const Exception& e) {
            EXPECT_EQ(e.kind(), ErrorKind::InOut);
            EXPECT_TRUE(e.message().contains(path)) << e.what();
            EXPECT_TRUE(e.message().contains(QStringLiteral("bloqueado por otro proceso")));
        }
        // The old content survives only if the file is emptied after the lock is won, not while it
        // is being opened.
        EXPECT_EQ(Content(path), "de otro");
    }
}

TEST_F(ExclusiveFile, ReportsAFileThatCannotBeCreated) {
    const QString path = Path(QStringLiteral("no-existe/a.txt"));
    try {
        TExclusiveFile file(path);
        ADD_FAILURE() << "created a file in a missing folder";
    } catch (const Exception& e) {
        EXPECT_EQ(e.kind(), ErrorKind::InOut);
        EXPECT_TRUE(e.message().startsWith(QStringLiteral("No se puede crear el archivo")));
        EXPECT_TRUE(e.message().contains(path));
        EXPECT_TRUE(e.message().contains(SysErrorMessage(ENOENT))) << e.what();
    }
}

TEST_F(ExclusiveFile, WritingAfterCloseIsAnError) {
    TExclusiveFile file(Path(QStringLiteral("a.txt")));
    file.Close();
    // Closing twice is allowed; the second call must do nothing.
    file.Close();
    EXPECT_FALSE(file.IsOpen());
    EXPECT_THROW(file.Write(QByteArray("x")), Exception);
}

} // namespace
