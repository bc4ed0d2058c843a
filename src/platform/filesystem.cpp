/*
 * Tests, creates, deletes and copies files through direct system calls. The operations that change
 * something return false on failure and leave the errno in SetLastError through failWith, while
 * the two existence tests return just their answer.
 */
#include "filesystem.h"

#include "core/uniquefd.h"
#include "pathtext.h"
#include "posixfile.h"
#include "systemerror.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qv {
namespace {

// Keeps the errno of a failure and reports it as false.
bool failWith(int code) {
    SetLastError(code);
    return false;
}

bool createOneDirectory(const QString& path, mode_t mode) {
    if (::mkdir(NativePath(path).constData(), mode) == 0)
        return true;
    if (errno != EEXIST)
        return false;
    if (DirectoryExists(path)) // made by someone else meanwhile
        return true;
    errno = ENOTDIR; // what is in the way is no folder
    return false;
}

// Works from the nearest existing ancestor down: with only /a present, /a/b/c creates /a/b and
// then /a/b/c. An empty parent ends the recursion for relative paths. The failing level records
// the error, and the levels above pass the false on.
bool forceDirectories(const QString& path, mode_t mode) {
    if (path.isEmpty() || DirectoryExists(path))
        return true;
    const QString parent = ExcludeTrailingPathDelimiter(ExtractFilePath(path));
    if (!forceDirectories(parent, mode))
        return false;
    return createOneDirectory(path, mode) || failWith(errno);
}

} // namespace

bool FileExists(const QString& path) {
    struct stat st {};
    return StatFollowingLinks(path, st) && S_ISREG(st.st_mode);
}

bool DirectoryExists(const QString& path) {
    struct stat st {};
    return StatFollowingLinks(path, st) && S_ISDIR(st.st_mode);
}

bool ForceDirectories(const QString& path, bool ownerOnly) {
    if (path.isEmpty())
        return failWith(ENOENT);
    // The mode applies to each folder created on the way, reduced by the umask; existing folders
    // keep theirs.
    return forceDirectories(ExcludeTrailingPathDelimiter(path), ownerOnly ? 0700 : 0777);
}

bool DeleteFile(const QString& path) {
    return ::unlink(NativePath(path).constData()) == 0 || failWith(errno);
}

bool CopyFile(const QString& source, const QString& target, bool failIfExists) {
    UniqueFd from(OpenRetrying(NativePath(source).constData(), O_RDONLY | O_CLOEXEC));
    if (!from.valid())
        return failWith(errno);
    struct stat sourceStat {};
    if (::fstat(from.get(), &sourceStat) != 0)
        return failWith(errno);
    // Needed because a folder can be opened for reading, so the open above does not reject it.
    if (S_ISDIR(sourceStat.st_mode))
        return failWith(EISDIR);

    const QByteArray targetName = NativePath(target);
    const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (failIfExists ? O_EXCL : 0);
    // The source's permission bits matter only when the target is created; an existing target
    // keeps its own.
    UniqueFd to(OpenRetrying(targetName.constData(), flags, sourceStat.st_mode & 0777));
    if (!to.valid())
        return failWith(errno);
    // Emptied only after this check: truncating first would destroy a source copied onto
    // itself.
    struct stat targetStat {};
    if (::fstat(to.get(), &targetStat) != 0)
        return failWith(errno);
    if (SameFile(sourceStat, targetStat))
        return failWith(EINVAL);

    // Closing counts as part of the copy because it can report a late write error. release() gives
    // up ownership first, so the descriptor is not closed twice.
    if (::ftruncate(to.get(), 0) != 0 || !CopyAll(from.get(), to.get()) ||
        ::close(to.release()) != 0) {
        // Saved before unlink, which may overwrite errno while removing the incomplete target.
        const int code = errno;
        ::unlink(targetName.constData());
        return failWith(code);
    }
    return true;
}

} // namespace qv
