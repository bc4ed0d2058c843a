#pragma once

namespace qv {

/// @brief An exclusive lock on an open folder (flock on its descriptor) for as long as it
/// lives, so that processes delivering into one folder take turns: each looks at what the
/// folder holds and changes it while no other delivery does. Where the folder's file system
/// takes no such lock there is none and the caller goes on without one. Blocks until the
/// lock is free. The descriptor stays the caller's and must outlive the lock.
class FolderLock {
  public:
    explicit FolderLock(int folderFd);
    ~FolderLock();
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

    /// @brief Whether the lock is held.
    bool held() const { return m_held; }

  private:
    int m_fd;
    bool m_held = false;
};

} // namespace qv
