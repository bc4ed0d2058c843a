/*
 * Exercises the file helpers of TDtmGnLibre on real files in a temporary folder: the check whether
 * a file is in use, and two ways of choosing a file name that depend on it. One way appends an
 * underscore and a running number, the other draws a number from 000 to 099. A process's own fcntl
 * locks do not conflict with each other, so a forked child holds the files that must appear busy,
 * and the tests assert holding() before they judge the answer.
 */
#include "gnlibre/dtmgnlibre.h"
#include "platform/error.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdexcept>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace qv;

namespace {

using Lib = TDtmGnLibre;

std::string native(const QString& path) {
    return QFile::encodeName(path).toStdString();
}

// Accepts a file that already exists, as O_CREAT is used without O_EXCL. The umask can remove bits
// when a file is created, so a mode other than 0644 is set by a separate chmod.
void touch(const QString& path, mode_t mode = 0644) {
    const int fd = ::open(native(path).c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0) << path.toStdString();
    ::close(fd);
    if (mode != 0644) {
        ASSERT_EQ(::chmod(native(path).c_str(), mode), 0);
    }
}

// A second process that holds a file until destroyed: it opens (and maybe locks) the file,
// reports through a pipe that it holds it, and waits for the other pipe to close.
class HeldByOtherProcess {
  public:
    enum class How { OpenForWriting, Flock, FcntlLock };

    // Blocks until the child has reported, so the file is held, or the attempt has failed, when
    // construction ends. The unused pipe ends must be closed: with ready[1] open here the read
    // would hang if the child died, and with release[1] open in the child it would never see the
    // pipe close.
    HeldByOtherProcess(const QString& path, How how) {
        const std::string file = native(path);
        int ready[2];
        int release[2];
        if (::pipe(ready) != 0 || ::pipe(release) != 0)
            throw std::runtime_error("pipe");
        m_child = ::fork();
        if (m_child == 0) {
            ::close(ready[0]);
            ::close(release[1]);
            const char held = hold(file.c_str(), how) ? 1 : 0;
            (void)!::write(ready[1], &held, 1);
            // No byte is ever sent here. The read returns when the parent closes its end, and the
            // child's exit then releases its descriptors and locks.
            char done = 0;
            (void)!::read(release[0], &done, 1);
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(release[0]);
        m_release = release[1];
        char held = 0;
        m_holding = ::read(ready[0], &held, 1) == 1 && held == 1;
        ::close(ready[0]);
    }

    // Closing the pipe lets the child exit, and waiting for it means that its hold is gone when
    // the destructor returns. The tests check the file straight afterwards.
    ~HeldByOtherProcess() {
        ::close(m_release);
        int status = 0;
        ::waitpid(m_child, &status, 0);
    }

    bool holding() const { return m_holding; }

  private:
    // The descriptor stays open after a success, because closing it would give up the hold.
    static bool hold(const char* file, How how) {
        switch (how) {
        case How::OpenForWriting:
            return ::open(file, O_WRONLY) >= 0;
        case How::Flock: {
            const int fd = ::open(file, O_RDONLY);
            return fd >= 0 && ::flock(fd, LOCK_EX) == 0;
        }
        case How::FcntlLock: {
            const int fd = ::open(file, O_RDWR);
            // The zeroed l_start and l_len make the lock cover the whole file. A write lock needs
            // a descriptor open for writing, hence O_RDWR, and F_SETLK fails at once instead of
            // waiting.
            struct flock lock {};
            lock.l_type = F_WRLCK;
            lock.l_whence = SEEK_SET;
            return fd >= 0 && ::fcntl(fd, F_SETLK, &lock) == 0;
        }
        }
        return false;
    }

    pid_t m_child = -1;
    int m_release = -1;
    bool m_holding = false;
};

class FileNaming : public ::testing::Test {
  protected:
    QString path(const QString& name) const { return m_dir.path() + u'/' + name; }

    QTemporaryDir m_dir;
};

TEST_F(FileNaming, ArchivoenUsoTellsFilesThatCannotBeTakenExclusively) {
    using How = HeldByOtherProcess::How;
    struct Row {
        const char* name;
        How how;
    };
    const Row held[] = {{"open for writing", How::OpenForWriting},
                        {"flock", How::Flock},
                        {"fcntl lock", How::FcntlLock}};
    const QString file = path(QStringLiteral("informe.txt"));
    touch(file);
    EXPECT_FALSE(Lib::ArchivoenUso(file)) << "nobody holds it";
    for (const auto& r : held) {
        SCOPED_TRACE(r.name);
        {
            // The child lives only inside this block, so the check after it sees the file
            // released. Opening for writing counts as use even without a lock.
            const HeldByOtherProcess other(file, r.how);
            ASSERT_TRUE(other.holding());
            EXPECT_TRUE(Lib::ArchivoenUso(file));
        }
        EXPECT_FALSE(Lib::ArchivoenUso(file)) << "released again";
    }
}

// A file without write permission is reported as in use although nobody holds it, while a missing
// file and a folder are not. Links give the answer of their target.
TEST_F(FileNaming, ArchivoenUsoOfFilesNobodyHolds) {
    struct Row {
        const char* name;
        const char* file;
        bool inUse;
    };
    touch(path(QStringLiteral("libre.txt")));
    touch(path(QStringLiteral("solo-lectura.txt")), 0444);
    touch(path(QStringLiteral("sin-acceso.txt")), 0000);
    ASSERT_TRUE(QDir().mkdir(path(QStringLiteral("carpeta"))));
    ASSERT_EQ(::symlink("libre.txt", native(path(QStringLiteral("enlace-libre"))).c_str()), 0);
    ASSERT_EQ(::symlink("solo-lectura.txt", native(path(QStringLiteral("enlace-ro"))).c_str()), 0);
    ASSERT_EQ(::symlink("no-existe.txt", native(path(QStringLiteral("enlace-roto"))).c_str()), 0);
    const Row rows[] = {
        {"free file", "libre.txt", false},
        {"read-only file", "solo-lectura.txt", true},
        {"no access", "sin-acceso.txt", true},
        {"missing", "no-existe.txt", false},
        {"folder", "carpeta", false},
        {"link to a free file", "enlace-libre", false},
        {"link to a read-only file", "enlace-ro", true},
        {"broken link", "enlace-roto", false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(Lib::ArchivoenUso(path(QString::fromLatin1(r.file))), r.inUse);
    }
}

// Only the last extension moves behind the number, so a.txt.txt becomes a.txt_001.txt. No numbered
// file exists yet, so both values of useExist must choose 001.
TEST_F(FileNaming, SequenceSplitsFolderNameAndExtension) {
    ASSERT_TRUE(QDir().mkdir(path(QStringLiteral("v1.2"))));
    struct Row {
        const char* name;
        const char* wanted;
        const char* chosen;
    };
    const Row rows[] = {
        {"with extension", "informe.txt", "informe_001.txt"},
        {"without extension", "informe", "informe_001"},
        {"extension text earlier in the name", "a.txt.txt", "a.txt_001.txt"},
        {"dots in the folder do not count", "v1.2/informe", "v1.2/informe_001"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        for (const bool useExist : {false, true}) {
            EXPECT_EQ(Lib::GenerarSecuenciaArchivo(path(QString::fromLatin1(r.wanted)), useExist),
                      path(QString::fromLatin1(r.chosen)));
        }
    }
}

// The flag decides about a file that exists and is free. With false it is skipped, so 001 and 002
// lead to 003; with true it is reused, so 001 is chosen. Even with true, a held or read-only file
// is passed over.
TEST_F(FileNaming, SequenceSkipsExistingOrHeldFiles) {
    const QString wanted = path(QStringLiteral("informe.txt"));
    touch(path(QStringLiteral("informe_001.txt")));
    touch(path(QStringLiteral("informe_002.txt")));
    EXPECT_EQ(Lib::GenerarSecuenciaArchivo(wanted, false), path(QStringLiteral("informe_003.txt")));
    EXPECT_EQ(Lib::GenerarSecuenciaArchivo(wanted, true), path(QStringLiteral("informe_001.txt")));
    {
        SCOPED_TRACE("001 held by another process, 002 free");
        const HeldByOtherProcess other(path(QStringLiteral("informe_001.txt")),
                                       HeldByOtherProcess::How::OpenForWriting);
        ASSERT_TRUE(other.holding());
        EXPECT_EQ(Lib::GenerarSecuenciaArchivo(wanted, true),
                  path(QStringLiteral("informe_002.txt")));
        ASSERT_TRUE(QFile::remove(path(QStringLiteral("informe_002.txt"))));
        SCOPED_TRACE("001 held by another process, 002 missing");
        EXPECT_EQ(Lib::GenerarSecuenciaArchivo(wanted, true),
                  path(QStringLiteral("informe_002.txt")));
    }
    SCOPED_TRACE("001 read-only");
    ASSERT_EQ(::chmod(native(path(QStringLiteral("informe_001.txt"))).c_str(), 0444), 0);
    EXPECT_EQ(Lib::GenerarSecuenciaArchivo(wanted, true), path(QStringLiteral("informe_002.txt")));
}

// Three digits are a minimum width, so 999 is followed by 1000. The numbers end at 32767, the
// largest signed 16-bit value: with all those files present, reuse still finds 001, but asking for
// a new name raises an InOut error that names the wanted path.
TEST_F(FileNaming, SequenceGrowsPastThreeDigitsAndEndsAt32767) {
    const QString wanted = path(QStringLiteral("r.txt"));
    const auto create = [&](int from, int to) {
        for (int n = from; n <= to; ++n)
            touch(path(QString::asprintf("r_%.3d.txt", n)));
    };
    create(1, 999);
    EXPECT_EQ(Lib::GenerarSecuenciaArchivo(wanted, false), path(QStringLiteral("r_1000.txt")));
    create(1000, 32767);
    EXPECT_EQ(Lib::GenerarSecuenciaArchivo(wanted, true), path(QStringLiteral("r_001.txt")));
    try {
        Lib::GenerarSecuenciaArchivo(wanted, false);
        ADD_FAILURE() << "no error";
    } catch (const Exception& e) {
        EXPECT_EQ(e.kind(), ErrorKind::InOut);
        EXPECT_TRUE(e.message().contains(wanted)) << e.what();
    }
}

// The suffix is a 0 and two random digits, without an underscore. Fifty equal draws are
// practically impossible, so a single distinct name would mean a fixed number.
TEST_F(FileNaming, ErrorFileNameGetsARandomThreeDigitSuffix) {
    const QString stem = path(QStringLiteral("Errores"));
    const QRegularExpression shape(
        QRegularExpression::anchoredPattern(QRegularExpression::escape(stem) + "0[0-9]{2}\\.txt"));
    QSet<QString> seen;
    for (int i = 0; i < 50; ++i) {
        QString chosen;
        Lib::GenerarSecuenciaArchivo(stem, QStringLiteral("txt"), chosen);
        EXPECT_TRUE(shape.match(chosen).hasMatch()) << chosen.toStdString();
        seen.insert(chosen);
    }
    EXPECT_GT(seen.size(), 1) << "the suffix is not drawn at random";

    SCOPED_TRACE("an extension with its own dot");
    QString chosen;
    Lib::GenerarSecuenciaArchivo(stem, QStringLiteral(".txt"), chosen);
    EXPECT_TRUE(chosen.endsWith(QStringLiteral("..txt"))) << chosen.toStdString();
}

TEST_F(FileNaming, ErrorFileNameFindsTheOnlyFreeNameOrFails) {
    const QString stem = path(QStringLiteral("Errores"));
    const auto candidate = [&](int n) { return stem + QString::asprintf("%03d.txt", n); };
    // Read-only files count as in use, which leaves number 42 as the only one of the hundred names
    // that can be chosen.
    for (int n = 0; n < 100; ++n) {
        if (n != 42)
            touch(candidate(n), 0444);
    }
    struct Row {
        const char* name;
        bool exists;
    };
    for (const Row& r : {Row{"missing name", false}, Row{"existing free file", true}}) {
        SCOPED_TRACE(r.name);
        if (r.exists)
            touch(candidate(42));
        // Repeated because the number is random: each call must end at 42 whatever it draws.
        for (int i = 0; i < 3; ++i) {
            QString chosen;
            Lib::GenerarSecuenciaArchivo(stem, QStringLiteral("txt"), chosen);
            EXPECT_EQ(chosen, candidate(42));
        }
    }
    SCOPED_TRACE("all 100 names held");
    const HeldByOtherProcess other(candidate(42), HeldByOtherProcess::How::Flock);
    ASSERT_TRUE(other.holding());
    QString chosen = QStringLiteral("unchanged");
    try {
        Lib::GenerarSecuenciaArchivo(stem, QStringLiteral("txt"), chosen);
        ADD_FAILURE() << "no error";
    } catch (const Exception& e) {
        EXPECT_EQ(e.kind(), ErrorKind::InOut);
    }
    EXPECT_EQ(chosen, QStringLiteral("unchanged"));
}

} // namespace
