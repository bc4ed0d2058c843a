#include "platform/error.h"
#include "platform/filesystem.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <optional>
#include <string>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace qv;

namespace {

// ---- Helpers ----

class FilesFixture : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }

    QString Path(const QString& relative) const { return m_dir.filePath(relative); }

    QString Create(const QString& relative, const QByteArray& content = "contenido") const {
        QFile file(Path(relative));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
        return file.fileName();
    }

    static QByteArray Content(const QString& path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    }

    // Entries of the folder, hidden ones included: temporary files must not linger.
    QStringList Entries(const QString& relative = QString()) const {
        return QDir(Path(relative))
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    }

    QTemporaryDir m_dir;
};

mode_t ModeOf(const QString& path) {
    struct stat st {};
    ::stat(QFile::encodeName(path).constData(), &st);
    return st.st_mode & 07777;
}

/// How a second process holds the file.
enum class Hold { Flock, FcntlLock, OpenOnly };

/// A real second process that opens the file, holds it as asked, and keeps it until
/// destroyed.
class HoldingProcess {
public:
    HoldingProcess(const QString& path, Hold hold) {
        int ready[2], release[2];
        if (::pipe(ready) != 0 || ::pipe(release) != 0)
            return;
        const QByteArray native = QFile::encodeName(path);
        m_pid = ::fork();
        if (m_pid == 0) {
            ::close(ready[0]);
            ::close(release[1]);
            const int fd = ::open(native.constData(), O_RDWR);
            const bool held = fd >= 0 && HoldIt(fd, hold);
            const char answer = held ? 'y' : 'n';
            (void)!::write(ready[1], &answer, 1);
            char ignored;
            (void)!::read(release[0], &ignored, 1); // returns when the parent closes its end
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(release[0]);
        m_release = release[1];
        char answer = 'n';
        m_held = ::read(ready[0], &answer, 1) == 1 && answer == 'y';
        ::close(ready[0]);
    }

    ~HoldingProcess() {
        if (m_release >= 0)
            ::close(m_release);
        if (m_pid > 0)
            ::waitpid(m_pid, nullptr, 0);
    }

    bool Holding() const { return m_pid > 0 && m_held; }

private:
    static bool HoldIt(int fd, Hold hold) {
        if (hold == Hold::Flock)
            return ::flock(fd, LOCK_EX) == 0;
        if (hold == Hold::FcntlLock) {
            struct flock lock {};
            lock.l_type = F_WRLCK;
            lock.l_whence = SEEK_SET;
            return ::fcntl(fd, F_SETLK, &lock) == 0;
        }
        return true;
    }

    pid_t m_pid = -1;
    int m_release = -1;
    bool m_held = false;
};

/// Sets or clears an environment variable for its lifetime.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : m_name(name) {
        if (const char* old = std::getenv(name))
            m_old = old;
        value ? ::setenv(name, value, 1) : ::unsetenv(name);
    }
    ~ScopedEnv() { m_old ? ::setenv(m_name, m_old->c_str(), 1) : ::unsetenv(m_name); }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* m_name;
    std::optional<std::string> m_old;
};

// ---- Path text ----

TEST(FilePaths, PartsOfAPath) {
    struct Row {
        const char* name;
        const char* path;
        const char* folder;
        const char* fileName;
        const char* ext;
    };
    const Row rows[] = {
        {"full path", "/out/informe.txt", "/out/", "informe.txt", ".txt"},
        {"no extension", "/out/informe", "/out/", "informe", ""},
        {"last dot counts", "/out/a.txt.txt", "/out/", "a.txt.txt", ".txt"},
        {"dot in folder only", "/out.d/informe", "/out.d/", "informe", ""},
        {"hidden file", "/home/u/.bashrc", "/home/u/", ".bashrc", ".bashrc"},
        {"trailing dot", "/out/a.", "/out/", "a.", "."},
        {"bare name", "informe.txt", "", "informe.txt", ".txt"},
        {"folder only", "/out/", "/out/", "", ""},
        {"root", "/", "/", "", ""},
        {"empty", "", "", "", ""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const QString path = QString::fromUtf8(r.path);
        EXPECT_EQ(ExtractFilePath(path), QString::fromUtf8(r.folder));
        EXPECT_EQ(ExtractFileName(path), QString::fromUtf8(r.fileName));
        EXPECT_EQ(ExtractFileExt(path), QString::fromUtf8(r.ext));
    }
}

TEST(FilePaths, ChangingExtensionsAndTrailingDelimiters) {
    struct Row {
        const char* name;
        const char* path;
        const char* ext;
        const char* expected;
    };
    const Row extensions[] = {
        {"replaced", "/out/informe.txt", ".csv", "/out/informe.csv"},
        {"appended", "/out/informe", ".csv", "/out/informe.csv"},
        {"dropped", "/out/informe.txt", "", "/out/informe"},
        {"only the last", "/out/a.txt.txt", ".csv", "/out/a.txt.csv"},
        {"folder dot untouched", "/out.d/informe", ".csv", "/out.d/informe.csv"},
    };
    for (const Row& r : extensions) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(ChangeFileExt(QString::fromUtf8(r.path), QString::fromUtf8(r.ext)),
                  QString::fromUtf8(r.expected));
    }

    struct DelimiterRow {
        const char* path;
        const char* included;
        const char* excluded;
    };
    const DelimiterRow delimiters[] = {
        {"/out", "/out/", "/out"},
        {"/out/", "/out/", "/out"},
        {"/out//", "/out//", "/out/"},
        {"/", "/", ""},
        {"", "/", ""},
    };
    for (const DelimiterRow& r : delimiters) {
        SCOPED_TRACE(r.path);
        EXPECT_EQ(IncludeTrailingPathDelimiter(QString::fromUtf8(r.path)),
                  QString::fromUtf8(r.included));
        EXPECT_EQ(ExcludeTrailingPathDelimiter(QString::fromUtf8(r.path)),
                  QString::fromUtf8(r.excluded));
    }
}

// ---- File system ----

using FileSystem = FilesFixture;

TEST_F(FileSystem, FilesAndFoldersFollowLinks) {
    const QString file = Create(QStringLiteral("a.txt"));
    ASSERT_TRUE(QDir().mkdir(Path(QStringLiteral("sub"))));
    QFile::link(file, Path(QStringLiteral("link-to-file")));
    QFile::link(Path(QStringLiteral("sub")), Path(QStringLiteral("link-to-folder")));
    QFile::link(Path(QStringLiteral("gone")), Path(QStringLiteral("dangling")));

    struct Row {
        const char* name;
        bool file;
        bool folder;
    };
    const Row rows[] = {
        {"a.txt", true, false},          {"sub", false, true},
        {"link-to-file", true, false},   {"link-to-folder", false, true},
        {"dangling", false, false},      {"missing", false, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(FileExists(Path(QString::fromUtf8(r.name))), r.file);
        EXPECT_EQ(DirectoryExists(Path(QString::fromUtf8(r.name))), r.folder);
    }
}

TEST_F(FileSystem, ForceDirectoriesCreatesParentsWithTheAskedMode) {
    const QString ownerOnly = Path(QStringLiteral("nomina/2024/enero/"));
    ASSERT_TRUE(ForceDirectories(ownerOnly, true));
    EXPECT_EQ(ModeOf(Path(QStringLiteral("nomina"))), 0700u);
    EXPECT_EQ(ModeOf(Path(QStringLiteral("nomina/2024/enero"))), 0700u);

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

    ASSERT_TRUE(CopyFile(source, target, false));
    EXPECT_EQ(Content(target), "corto");

    const QString other = Create(QStringLiteral("otro.txt"), "otro");
    SetLastError(0);
    EXPECT_FALSE(CopyFile(other, target, true));
    EXPECT_EQ(GetLastError(), EEXIST);
    EXPECT_EQ(Content(target), "corto");

    EXPECT_TRUE(CopyFile(other, Path(QStringLiteral("nuevo2.txt")), true));
    EXPECT_EQ(Content(Path(QStringLiteral("nuevo2.txt"))), "otro");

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
    EXPECT_FALSE(QFile::exists(Path(QStringLiteral("b"))));
}

TEST(SystemErrors, LastErrorIsKeptPerThread) {
    SetLastError(EACCES);
    int seenByOther = -1;
    std::thread([&] { seenByOther = GetLastError(); }).join();
    EXPECT_EQ(seenByOther, 0);
    EXPECT_EQ(GetLastError(), EACCES);
    EXPECT_FALSE(SysErrorMessage(EACCES).isEmpty());
    EXPECT_NE(SysErrorMessage(EACCES), SysErrorMessage(ENOENT));
}

// ---- Exclusive files ----

using ExclusiveFile = FilesFixture;

TEST_F(ExclusiveFile, CreatesAnewOrEmpties) {
    struct Row {
        const char* name;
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
            TExclusiveFile file(path);
            file.Write(QByteArray("nuevo"));
            file.Write("\0x", 2);
            file.Flush();
        }
        EXPECT_EQ(Content(path), QByteArray("nuevo\0x", 7));
    }
}

TEST_F(ExclusiveFile, RefusesAFileLockedByAnotherProcessAndLeavesItAlone) {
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
    file.Close();
    EXPECT_FALSE(file.IsOpen());
    EXPECT_THROW(file.Write(QByteArray("x")), Exception);
}

// ---- Files held by others ----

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
    EXPECT_FALSE(FileIsHeld(freeFile)) << "checking must not leave the file held";
}

TEST_F(HeldFile, AFileOfOursOpenForExclusiveWriting) {
    const QString path = Path(QStringLiteral("propio.txt"));
    {
        TExclusiveFile file(path);
        EXPECT_TRUE(FileIsHeld(path));
    }
    EXPECT_FALSE(FileIsHeld(path));
}

// ---- Generated files ----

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
    if (child == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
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

// ---- Installation root ----

using InstallationRoot = FilesFixture;

TEST_F(InstallationRoot, RootFromTheEnvironment) {
    struct Row {
        const char* name;
        const char* pelmarRoot;
        const char* xdgDataHome;
        const char* expected;
    };
    const Row rows[] = {
        {"explicit root", "/opt/pelmar/", "/xdg", "/opt/pelmar"},
        {"XDG data home", nullptr, "/xdg/data", "/xdg/data/pelmar"},
        {"empty root is unset", "", "/xdg/data/", "/xdg/data/pelmar"},
        {"relative XDG ignored", nullptr, "datos", "/home/usuario/.local/share/pelmar"},
        {"home", nullptr, nullptr, "/home/usuario/.local/share/pelmar"},
    };
    const ScopedEnv home("HOME", "/home/usuario");
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const ScopedEnv root("PELMAR_ROOT", r.pelmarRoot);
        const ScopedEnv xdg("XDG_DATA_HOME", r.xdgDataHome);
        EXPECT_EQ(PelmarRoot(), QString::fromUtf8(r.expected));
    }
}

TEST_F(InstallationRoot, PathsFoundInEitherLetterCase) {
    ASSERT_TRUE(QDir().mkpath(Path(QStringLiteral("version"))));
    Create(QStringLiteral("version/textos.ini"));
    ASSERT_TRUE(QDir().mkpath(Path(QStringLiteral("Bruk/nm/wrk"))));
    const ScopedEnv root("PELMAR_ROOT", QFile::encodeName(m_dir.path()).constData());

    struct Row {
        const char* relative;
        const char* expected;
    };
    const Row rows[] = {
        {"Version/Textos.ini", "version/textos.ini"},
        {"VERSION\\TEXTOS.INI", "version/textos.ini"},
        {"Bruk/nm/wrk", "Bruk/nm/wrk"},
        {"bruk/NM/Wrk/", "Bruk/nm/wrk"},
        {"Version/Nuevo/Uno.txt", "version/Nuevo/Uno.txt"},
        {"Servidor/qvorpane.db", "Servidor/qvorpane.db"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.relative);
        EXPECT_EQ(PelmarPath(QString::fromUtf8(r.relative)),
                  m_dir.path() + PathDelim + QString::fromUtf8(r.expected));
    }
}

} // namespace
