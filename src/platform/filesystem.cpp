#include "filesystem.h"

#include "error.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QStringList>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace qv {
namespace {

thread_local int tLastError = 0;

QByteArray nativePath(const QString& path) { return QFile::encodeName(path); }

bool isDelimiter(QChar c) { return c == PathDelim; }

// Index where the file name starts: just after the last delimiter.
qsizetype fileNameStart(const QString& path) { return path.lastIndexOf(PathDelim) + 1; }

// Position of the extension's dot inside the file name, or -1.
qsizetype extensionDot(const QString& path) {
    const qsizetype dot = path.lastIndexOf(QLatin1Char('.'));
    return dot >= fileNameStart(path) ? dot : -1;
}

bool statFollowingLinks(const QString& path, struct stat& st) {
    return ::stat(nativePath(path).constData(), &st) == 0;
}

// Keeps the errno of a failure and reports it as false.
bool failWith(int code) {
    tLastError = code;
    return false;
}

// The two strerror_r flavours: XSI returns a status and fills the buffer, GNU returns the text.
[[maybe_unused]] const char* strerrorText(int status, const char* buffer) {
    return status == 0 ? buffer : nullptr;
}
[[maybe_unused]] const char* strerrorText(const char* text, const char*) { return text; }

/// Owns a file descriptor; closes it on destruction unless released.
class UniqueFd {
public:
    explicit UniqueFd(int fd = -1) : m_fd(fd) {}
    ~UniqueFd() { reset(); }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int get() const { return m_fd; }
    bool valid() const { return m_fd >= 0; }
    int release() { return std::exchange(m_fd, -1); }
    void reset() {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

private:
    int m_fd;
};

/// Owns an open directory stream.
class UniqueDir {
public:
    explicit UniqueDir(DIR* dir) : m_dir(dir) {}
    ~UniqueDir() {
        if (m_dir)
            ::closedir(m_dir);
    }
    UniqueDir(const UniqueDir&) = delete;
    UniqueDir& operator=(const UniqueDir&) = delete;

    DIR* get() const { return m_dir; }

private:
    DIR* m_dir;
};

int openRetrying(const char* path, int flags, mode_t mode = 0) {
    int fd;
    do
        fd = ::open(path, flags, mode);
    while (fd < 0 && errno == EINTR);
    return fd;
}

// Writes every byte or returns false with errno set.
bool writeAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        data += written;
        size -= std::size_t(written);
    }
    return true;
}

bool copyContent(int from, int to) {
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t got = ::read(from, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return false;
        if (got == 0)
            return true;
        if (!writeAll(to, buffer, std::size_t(got)))
            return false;
    }
}

bool sameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool createOneDirectory(const QString& path, mode_t mode) {
    if (::mkdir(nativePath(path).constData(), mode) == 0)
        return true;
    if (errno != EEXIST)
        return false;
    if (DirectoryExists(path)) // made by someone else meanwhile
        return true;
    errno = ENOTDIR; // what is in the way is no folder
    return false;
}

bool forceDirectories(const QString& path, mode_t mode) {
    if (path.isEmpty() || DirectoryExists(path))
        return true;
    const QString parent = ExcludeTrailingPathDelimiter(ExtractFilePath(path));
    if (!forceDirectories(parent, mode))
        return false;
    return createOneDirectory(path, mode) || failWith(errno);
}

// ---- FileIsHeld ----

bool hasNoWriteBits(const struct stat& st) {
    return (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
}

bool flockHeldByOther(int fd) {
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0)
        return true;
    ::flock(fd, LOCK_UN);
    return false;
}

bool fcntlLockHeldByOther(int fd) {
    struct flock probe {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    probe.l_start = 0;
    probe.l_len = 0; // the whole file
    if (::fcntl(fd, F_OFD_GETLK, &probe) != 0)
        return false;
    return probe.l_type != F_UNLCK;
}

bool isProcessId(const char* name) {
    if (*name == '\0')
        return false;
    for (const char* c = name; *c; ++c)
        if (*c < '0' || *c > '9')
            return false;
    return true;
}

bool processHasOpen(const std::string& pid, const struct stat& target) {
    const std::string fdFolder = "/proc/" + pid + "/fd";
    UniqueDir fds(::opendir(fdFolder.c_str()));
    if (!fds.get())
        return false; // gone, or not ours to inspect
    while (const dirent* entry = ::readdir(fds.get())) {
        struct stat st {};
        if (entry->d_name[0] == '.')
            continue;
        if (::fstatat(::dirfd(fds.get()), entry->d_name, &st, 0) == 0 && sameFile(st, target))
            return true;
    }
    return false;
}

bool openByOtherProcess(const struct stat& target) {
    UniqueDir proc(::opendir("/proc"));
    if (!proc.get())
        return false;
    const std::string self = std::to_string(::getpid());
    while (const dirent* entry = ::readdir(proc.get())) {
        if (!isProcessId(entry->d_name) || self == entry->d_name)
            continue;
        if (processHasOpen(entry->d_name, target))
            return true;
    }
    return false;
}

// ---- Messages ----

QString quoted(const QString& path) { return QLatin1Char('"') + path + QLatin1Char('"'); }

[[noreturn]] void throwInOut(const QString& what, const QString& path, int code) {
    throw Exception(what.arg(quoted(path), SysErrorMessage(code)), ErrorKind::InOut);
}

[[noreturn]] void throwNotOpen(const QString& path) {
    throw Exception(QStringLiteral("El archivo %1 no está abierto").arg(quoted(path)),
                    ErrorKind::InOut);
}

bool isLockConflict(int code) { return code == EWOULDBLOCK || code == EAGAIN || code == EACCES; }

bool lockWholeFile(int fd) {
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 0;
    return ::fcntl(fd, F_OFD_SETLK, &lock) == 0;
}

// ---- TAtomicFile ----

QString temporaryNameFor(const QString& finalPath) {
    const quint32 salt = QRandomGenerator::global()->generate();
    return ExtractFilePath(finalPath) + QLatin1Char('.') + ExtractFileName(finalPath) +
           QStringLiteral(".tmp-%1").arg(salt, 8, 16, QLatin1Char('0'));
}

// Best effort: the rename is complete whether or not its folder entry reaches the disk now.
void syncFolderOf(const QString& path) {
    const QString folder = ExtractFilePath(path);
    const QByteArray native = nativePath(folder.isEmpty() ? QStringLiteral(".") : folder);
    UniqueFd dir(openRetrying(native.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.valid())
        ::fsync(dir.get());
}

// ---- PelmarPath ----

QString environment(const char* name) { return qEnvironmentVariable(name); }

bool isAbsolute(const QString& path) { return path.startsWith(PathDelim); }

// An entry of `folder` named `part` in another letter case; empty when there is none.
QString entryIgnoringCase(const QString& folder, const QString& part) {
    const QString wanted = part.toUpper();
    const QStringList entries =
        QDir(folder.isEmpty() ? QStringLiteral("/") : folder)
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                       QDir::Name);
    for (const QString& entry : entries)
        if (entry.toUpper() == wanted)
            return entry;
    return {};
}

} // namespace

// ---- Path text ----

QString ExtractFilePath(const QString& path) { return path.left(fileNameStart(path)); }

QString ExtractFileName(const QString& path) { return path.mid(fileNameStart(path)); }

QString ExtractFileExt(const QString& path) {
    const qsizetype dot = extensionDot(path);
    return dot < 0 ? QString() : path.mid(dot);
}

QString ChangeFileExt(const QString& path, const QString& extension) {
    const qsizetype dot = extensionDot(path);
    return (dot < 0 ? path : path.left(dot)) + extension;
}

QString IncludeTrailingPathDelimiter(const QString& path) {
    if (!path.isEmpty() && isDelimiter(path.back()))
        return path;
    return path + PathDelim;
}

QString ExcludeTrailingPathDelimiter(const QString& path) {
    if (!path.isEmpty() && isDelimiter(path.back()))
        return path.chopped(1);
    return path;
}

// ---- File system ----

bool FileExists(const QString& path) {
    struct stat st {};
    return statFollowingLinks(path, st) && S_ISREG(st.st_mode);
}

bool DirectoryExists(const QString& path) {
    struct stat st {};
    return statFollowingLinks(path, st) && S_ISDIR(st.st_mode);
}

bool ForceDirectories(const QString& path, bool ownerOnly) {
    if (path.isEmpty())
        return failWith(ENOENT);
    return forceDirectories(ExcludeTrailingPathDelimiter(path), ownerOnly ? 0700 : 0777);
}

bool DeleteFile(const QString& path) {
    return ::unlink(nativePath(path).constData()) == 0 || failWith(errno);
}

bool CopyFile(const QString& source, const QString& target, bool failIfExists) {
    UniqueFd from(openRetrying(nativePath(source).constData(), O_RDONLY | O_CLOEXEC));
    if (!from.valid())
        return failWith(errno);
    struct stat sourceStat {};
    if (::fstat(from.get(), &sourceStat) != 0)
        return failWith(errno);
    if (S_ISDIR(sourceStat.st_mode))
        return failWith(EISDIR);

    const QByteArray targetName = nativePath(target);
    const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (failIfExists ? O_EXCL : 0);
    UniqueFd to(openRetrying(targetName.constData(), flags, sourceStat.st_mode & 0777));
    if (!to.valid())
        return failWith(errno);
    // Emptied only after this check: truncating first would destroy a source copied onto
    // itself.
    struct stat targetStat {};
    if (::fstat(to.get(), &targetStat) != 0)
        return failWith(errno);
    if (sameFile(sourceStat, targetStat))
        return failWith(EINVAL);

    if (::ftruncate(to.get(), 0) != 0 || !copyContent(from.get(), to.get()) ||
        ::close(to.release()) != 0) {
        const int code = errno;
        ::unlink(targetName.constData());
        return failWith(code);
    }
    return true;
}

int GetLastError() { return tLastError; }

void SetLastError(int code) { tLastError = code; }

QString SysErrorMessage(int code) {
    char buffer[256] = {};
    const char* text = strerrorText(::strerror_r(code, buffer, sizeof buffer), buffer);
    if (!text)
        return QStringLiteral("Error %1").arg(code);
    return QString::fromLocal8Bit(text);
}

// ---- Files held by others ----

bool FileIsHeld(const QString& path) {
    struct stat st {};
    if (!statFollowingLinks(path, st) || !S_ISREG(st.st_mode))
        return false;
    if (hasNoWriteBits(st))
        return true;
    UniqueFd fd(openRetrying(nativePath(path).constData(),
                             O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (!fd.valid())
        return true;
    if (::fstat(fd.get(), &st) != 0)
        return true;
    return flockHeldByOther(fd.get()) || fcntlLockHeldByOther(fd.get()) ||
           openByOtherProcess(st);
}

// ---- TExclusiveFile ----

TExclusiveFile::TExclusiveFile(const QString& path) : m_path(path) {
    UniqueFd fd(openRetrying(nativePath(path).constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666));
    if (!fd.valid())
        throwInOut(QStringLiteral("No se puede crear el archivo %1: %2"), path, errno);
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0 || !lockWholeFile(fd.get())) {
        const int code = errno;
        if (isLockConflict(code))
            throwInOut(QStringLiteral("El archivo %1 está bloqueado por otro proceso: %2"), path,
                       code);
        throwInOut(QStringLiteral("No se puede bloquear el archivo %1: %2"), path, code);
    }
    if (::ftruncate(fd.get(), 0) != 0)
        throwInOut(QStringLiteral("No se puede vaciar el archivo %1: %2"), path, errno);
    m_fd = fd.release();
}

TExclusiveFile::~TExclusiveFile() {
    if (m_fd >= 0)
        ::close(m_fd); // closing releases both locks
}

void TExclusiveFile::Write(const void* data, std::size_t size) {
    if (m_fd < 0)
        throwNotOpen(m_path);
    if (!writeAll(m_fd, static_cast<const char*>(data), size))
        throwInOut(QStringLiteral("Error al escribir el archivo %1: %2"), m_path, errno);
}

void TExclusiveFile::Flush() {
    if (m_fd < 0)
        throwNotOpen(m_path);
    if (::fsync(m_fd) != 0)
        throwInOut(QStringLiteral("Error al grabar el archivo %1: %2"), m_path, errno);
}

void TExclusiveFile::Close() {
    if (m_fd < 0)
        return;
    if (::close(std::exchange(m_fd, -1)) != 0)
        throwInOut(QStringLiteral("Error al cerrar el archivo %1: %2"), m_path, errno);
}

// ---- TAtomicFile ----

TAtomicFile::TAtomicFile(const QString& finalPath) : m_finalPath(finalPath) {
    constexpr int kAttempts = 16;
    for (int attempt = 0; attempt < kAttempts && m_fd < 0; ++attempt) {
        m_tempPath = temporaryNameFor(finalPath);
        m_fd = openRetrying(nativePath(m_tempPath).constData(),
                            O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (m_fd < 0 && errno != EEXIST)
            break;
    }
    if (m_fd < 0) {
        const int code = errno;
        m_tempPath.clear();
        throwInOut(QStringLiteral("No se puede crear el archivo %1: %2"), finalPath, code);
    }
}

TAtomicFile::~TAtomicFile() { Abandon(); }

void TAtomicFile::Abandon() noexcept {
    if (m_fd >= 0)
        ::close(std::exchange(m_fd, -1));
    if (!m_tempPath.isEmpty())
        ::unlink(nativePath(std::exchange(m_tempPath, QString())).constData());
}

void TAtomicFile::Write(const void* data, std::size_t size) {
    if (m_fd < 0)
        throwNotOpen(m_finalPath);
    if (!writeAll(m_fd, static_cast<const char*>(data), size)) {
        const int code = errno;
        Abandon();
        throwInOut(QStringLiteral("Error al escribir el archivo %1: %2"), m_finalPath, code);
    }
}

void TAtomicFile::Commit() {
    if (m_fd < 0)
        throwNotOpen(m_finalPath);
    const bool written = ::fsync(m_fd) == 0 && ::close(std::exchange(m_fd, -1)) == 0;
    if (!written || ::rename(nativePath(m_tempPath).constData(),
                             nativePath(m_finalPath).constData()) != 0) {
        const int code = errno;
        Abandon();
        throwInOut(QStringLiteral("No se puede grabar el archivo %1: %2"), m_finalPath, code);
    }
    m_tempPath.clear();
    syncFolderOf(m_finalPath);
}

void WriteFileAtomic(const QString& path, const QByteArray& content) {
    TAtomicFile file(path);
    file.Write(content);
    file.Commit();
}

// ---- Installation root ----

QString PelmarRoot() {
    const QString explicitRoot = environment("PELMAR_ROOT");
    if (!explicitRoot.isEmpty())
        return ExcludeTrailingPathDelimiter(explicitRoot);
    const QString dataHome = environment("XDG_DATA_HOME");
    if (isAbsolute(dataHome)) // the XDG rules ignore a relative value
        return IncludeTrailingPathDelimiter(dataHome) + QStringLiteral("pelmar");
    return IncludeTrailingPathDelimiter(QDir::homePath()) + QStringLiteral(".local/share/pelmar");
}

QString PelmarPath(const QString& relative) {
    static const QRegularExpression separators(QStringLiteral("[/\\\\]"));
    QString path = PelmarRoot();
    bool stillFound = true;
    for (const QString& part : relative.split(separators, Qt::SkipEmptyParts)) {
        const QString asWritten = path + PathDelim + part;
        if (stillFound && !QFileInfo::exists(asWritten)) {
            const QString other = entryIgnoringCase(path, part);
            stillFound = !other.isEmpty();
            if (stillFound) {
                path += PathDelim + other;
                continue;
            }
        }
        path = asWritten;
    }
    return path;
}

} // namespace qv
