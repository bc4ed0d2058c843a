#pragma once

#include "core/uniquefd.h"

#include <string>

namespace qv {

/// @brief An exclusive lock on a folder (flock on the folder itself) for as long as it
/// lives, so that processes delivering into one folder take turns: each looks at what the
/// folder holds and changes it while no other delivery does. Where the folder cannot be
/// locked (it cannot be opened, or its file system takes no such lock) there is no lock and
/// the caller goes on without one. Blocks until the lock is free.
class FolderLock {
  public:
    explicit FolderLock(const std::string& folder);
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

    /// @brief Whether the lock is held.
    bool held() const { return m_held; }

  private:
    UniqueFd m_fd;
    bool m_held = false;
};

} // namespace qv
