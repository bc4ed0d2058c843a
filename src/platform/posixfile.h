#pragma once

#include <QByteArray>
#include <QString>
#include <cstddef>
#include <sys/stat.h>
#include <sys/types.h>

namespace qv {

/// @brief The path spelled as the system's calls take it.
QByteArray NativePath(const QString& path);

/// @brief open(2), tried again while a signal interrupts it.
/// @return the descriptor, or -1 with errno set.
int OpenRetrying(const char* path, int flags, mode_t mode = 0);

/// @brief Writes every byte of `data`, going on after short writes and interruptions.
/// @return false with errno set when the system refuses a write.
bool WriteAll(int fd, const char* data, std::size_t size);

/// @brief Copies what is left to read of `from` into `to`, going on after interruptions.
/// @return false with errno set when a read or a write fails.
bool CopyAll(int from, int to);

/// @brief stat(2) of the path, links followed. @return false (errno set) when it fails.
bool StatFollowingLinks(const QString& path, struct stat& st);

/// @brief True when both describe the same file: the same device and inode.
bool SameFile(const struct stat& a, const struct stat& b);

} // namespace qv
