#include "core/folderlock.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>

namespace qv {

FolderLock::FolderLock(const std::string& folder)
    : m_fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    if (!m_fd.valid())
        return;
    int rc = 0;
    do
        rc = ::flock(m_fd.get(), LOCK_EX);
    while (rc != 0 && errno == EINTR);
    m_held = rc == 0; // closing the descriptor lets it go
}

} // namespace qv
