#include "core/folderlock.h"

#include <cerrno>
#include <sys/file.h>

namespace qv {

FolderLock::FolderLock(int folderFd) : m_fd(folderFd) {
    int rc = 0;
    do
        rc = ::flock(m_fd, LOCK_EX);
    while (rc != 0 && errno == EINTR);
    m_held = rc == 0;
}

FolderLock::~FolderLock() {
    if (m_held)
        ::flock(m_fd, LOCK_UN);
}

} // namespace qv
