#pragma once

#include <QString>

namespace qv {

// The helpers keep the error code of a failure for GetLastError() (systemerror.h).

/// @brief True when a regular file exists at the path (links followed; a folder is no file).
bool FileExists(const QString& path);

/// @brief True when a folder exists at the path (links followed).
bool DirectoryExists(const QString& path);

/// @brief Creates the folder and any missing parents. New folders get mode 0700 when
/// `ownerOnly`, else 0777 minus the umask; folders that exist are left as they are.
/// @return true when the folder exists afterwards; false (error code kept for
/// GetLastError()) otherwise, also for an empty path.
bool ForceDirectories(const QString& path, bool ownerOnly = false);

/// @brief Deletes a file. @return false (error code kept for GetLastError()) when it fails.
bool DeleteFile(const QString& path);

/// @brief Copies a regular file. With `failIfExists` false an existing target is emptied and
/// overwritten; with it true an existing target makes the copy fail with EEXIST. A new
/// target gets the permissions of the source (minus the umask).
/// @return false (error code kept for GetLastError()) when the copy fails.
bool CopyFile(const QString& source, const QString& target, bool failIfExists);

} // namespace qv
