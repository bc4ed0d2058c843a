#pragma once

#include <QString>

namespace qv {

/// @brief True when an existing regular file cannot be taken for exclusive use: another
/// process holds a lock on it (flock or fcntl) or has it open, or it cannot be opened for
/// reading and writing (no write permission bits count as read-only, even for root).
///
/// False for a path that does not exist, a folder, and a file nobody holds. Open files of
/// other processes are found through /proc/<pid>/fd; processes whose descriptors this
/// process may not inspect (other users, unless run as root) are not seen. A lock that this
/// process holds through another open of the file also counts. The check opens and closes
/// the file, which (POSIX rules) drops any classic fcntl lock this process itself holds on
/// it; TExclusiveFile uses locks that survive this. Never throws.
bool FileIsHeld(const QString& path);

} // namespace qv
