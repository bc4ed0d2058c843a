/*
 * Wraps the system's file calls so that interruptions by signals and short writes stay hidden from
 * callers. CopyAll reads in blocks and passes each one to WriteAll; neither closes the descriptors
 * it is given.
 */
#include "posixfile.h"

#include <QFile>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace qv {

QByteArray NativePath(const QString& path) {
    return QFile::encodeName(path);
}

int OpenRetrying(const char* path, int flags, mode_t mode) {
    int fd;
    do
        fd = ::open(path, flags, mode);
    while (fd < 0 && errno == EINTR);
    return fd;
}

bool WriteAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        // A write may take only part of the data: if 4 of 10 bytes go out, the next round starts
        // at the fifth with 6 left.
        data += written;
        size -= std::size_t(written);
    }
    return true;
}

bool CopyAll(int from, int to) {
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t got = ::read(from, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return false;
        // Zero bytes read means end of file. Copying starts at the current offset of `from`, not
        // at its beginning.
        if (got == 0)
            return true;
        if (!WriteAll(to, buffer, std::size_t(got)))
            return false;
    }
}

bool StatFollowingLinks(const QString& path, struct stat& st) {
    return ::stat(NativePath(path).constData(), &st) == 0;
}

bool SameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

} // namespace qv
