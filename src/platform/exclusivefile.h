#pragma once

#include <QByteArray>
#include <QString>
#include <cstddef>

namespace qv {

/// @brief A file created anew, or emptied, and open for writing under an exclusive
/// advisory lock (flock and an open-file-description fcntl lock on the whole file) that
/// lasts until it is closed.
///
/// The file is emptied only once the lock is held, so a file another process has locked is
/// left as it was. Not thread-safe; one owner at a time.
class TExclusiveFile {
  public:
    /// @brief Creates or empties `path` and locks it.
    /// @throws Exception (InOut) naming the file and the system's text when the file cannot
    /// be created or opened, or another process holds a lock on it.
    explicit TExclusiveFile(const QString& path);

    /// @brief Closes the file if still open; errors are ignored, never thrown.
    ~TExclusiveFile();

    TExclusiveFile(const TExclusiveFile&) = delete;
    TExclusiveFile& operator=(const TExclusiveFile&) = delete;

    /// @brief Writes all `size` bytes at the current position.
    /// @throws Exception (InOut) when the file is closed or the system refuses the write.
    void Write(const void* data, std::size_t size);
    void Write(const QByteArray& bytes) { Write(bytes.constData(), std::size_t(bytes.size())); }

    /// @brief Pushes the written bytes to the storage device (fsync).
    /// @throws Exception (InOut) when the file is closed or the sync fails.
    void Flush();

    /// @brief Releases the lock and closes the file; a second call does nothing.
    /// @throws Exception (InOut) when the system reports an error on closing.
    void Close();

    bool IsOpen() const { return m_fd >= 0; }
    const QString& FileName() const { return m_path; }

  private:
    QString m_path;
    int m_fd = -1;
};

} // namespace qv
