/*
 * Decides whether a file is in use, stopping at the first test that says yes: permission bits,
 * opening it, the two kinds of lock, then a walk over other processes' descriptors in /proc. Once
 * the path is known to be a regular file, failing to open or examine it counts as held, whereas a
 * failed fcntl query or an unreadable /proc folder counts as not held.
 */
#include "fileheld.h"

#include "core/uniquefd.h"
#include "posixfile.h"

#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qv {
namespace {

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

bool hasNoWriteBits(const struct stat& st) {
    return (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
}

// Tries to take the lock, which conflicts with shared locks too, and gives it back at once.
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
    // The query places no lock: the kernel sets l_type to F_UNLCK when a write lock would succeed,
    // and otherwise describes the lock in the way.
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
        // Entries here are symbolic links; flag 0 follows them to the open file. Comparing stat
        // data instead of paths also finds a file opened under another name.
        if (::fstatat(::dirfd(fds.get()), entry->d_name, &st, 0) == 0 && SameFile(st, target))
            return true;
    }
    return false;
}

bool openByOtherProcess(const struct stat& target) {
    UniqueDir proc(::opendir("/proc"));
    if (!proc.get())
        return false;
    // This process must be skipped, since the descriptor opened by FileIsHeld would otherwise
    // match.
    const std::string self = std::to_string(::getpid());
    while (const dirent* entry = ::readdir(proc.get())) {
        if (!isProcessId(entry->d_name) || self == entry->d_name)
            continue;
        if (processHasOpen(entry->d_name, target))
            return true;
    }
    return false;
}

} // namespace

bool FileIsHeld(const QString& path) {
    struct stat st {};
    if (!StatFollowingLinks(path, st) || !S_ISREG(st.st_mode))
        return false;
    if (hasNoWriteBits(st))
        return true;
    UniqueFd fd(
        OpenRetrying(NativePath(path).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (!fd.valid())
        return true;
    // Read again from the descriptor, so the scan looks for the file actually opened even if the
    // path was replaced meanwhile.
    if (::fstat(fd.get(), &st) != 0)
        return true;
    return flockHeldByOther(fd.get()) || fcntlLockHeldByOther(fd.get()) || openByOtherProcess(st);
}

} // namespace qv
