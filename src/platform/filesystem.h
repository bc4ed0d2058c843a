#pragma once

#include <QByteArray>
#include <QChar>
#include <QString>

#include <cstddef>

namespace qv {

/// @brief The path delimiter of this system.
inline constexpr QChar PathDelim{u'/'};

// ---- Path text -------------------------------------------------------------------------

/// @brief The folder part of a path: everything up to and including the last "/"; empty
/// when the path has none.
QString ExtractFilePath(const QString& path);

/// @brief The file-name part of a path: everything after the last "/".
QString ExtractFileName(const QString& path);

/// @brief The extension of the file name: from its last dot on, the dot included; empty
/// when the file name has no dot. Dots in the folder part do not count.
QString ExtractFileExt(const QString& path);

/// @brief The path with the extension of its file name replaced by `extension` (given with
/// its dot, or empty to drop it); a file name without extension gets `extension` appended.
QString ChangeFileExt(const QString& path, const QString& extension);

/// @brief The path ending in exactly one more "/" unless it already ends in one; the empty
/// path gives "/".
QString IncludeTrailingPathDelimiter(const QString& path);

/// @brief The path without its trailing "/", when it has one.
QString ExcludeTrailingPathDelimiter(const QString& path);

// ---- File system -----------------------------------------------------------------------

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

/// @brief The error code (an errno value) of the last failed call of this unit on the
/// calling thread; each thread keeps its own.
int GetLastError();

/// @brief Sets the code GetLastError() returns on the calling thread.
void SetLastError(int code);

/// @brief The system's text for an errno value, such as "No such file or directory".
QString SysErrorMessage(int code);

// ---- Files held by others --------------------------------------------------------------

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

// ---- Generated files -------------------------------------------------------------------

/// @brief A file that appears under its final name only once complete: bytes go to a
/// temporary name in the same folder; Commit() syncs it and renames it over the final name.
///
/// Destroyed without a successful Commit(), it removes the temporary file: a failure or a
/// crash never leaves a half-written file under the final name. Not thread-safe.
class TAtomicFile {
public:
    /// @brief Creates the temporary file (mode 0666 minus the umask) next to `finalPath`.
    /// @throws Exception (InOut) when it cannot be created.
    explicit TAtomicFile(const QString& finalPath);

    /// @brief Removes the temporary file unless committed; never throws.
    ~TAtomicFile();

    TAtomicFile(const TAtomicFile&) = delete;
    TAtomicFile& operator=(const TAtomicFile&) = delete;

    /// @brief Appends all `size` bytes.
    /// @throws Exception (InOut) when the write fails or the file was already committed;
    /// the file is then abandoned.
    void Write(const void* data, std::size_t size);
    void Write(const QByteArray& bytes) { Write(bytes.constData(), std::size_t(bytes.size())); }

    /// @brief Syncs the temporary file and renames it over the final name, replacing a file
    /// there.
    /// @throws Exception (InOut) when a step fails; the temporary file is then removed and
    /// the final name keeps what it had.
    void Commit();

    const QString& FileName() const { return m_finalPath; }
    const QString& TemporaryName() const { return m_tempPath; }

private:
    void Abandon() noexcept;

    QString m_finalPath;
    QString m_tempPath;
    int m_fd = -1;
};

/// @brief Writes `content` to `path` through a TAtomicFile.
/// @throws Exception (InOut) as TAtomicFile does; no file is then left under `path` that
/// was not there before.
void WriteFileAtomic(const QString& path, const QByteArray& content);

// ---- Installation root -----------------------------------------------------------------

/// @brief The installation root, without a trailing "/": $PELMAR_ROOT when set, else
/// $XDG_DATA_HOME/pelmar, else $HOME/.local/share/pelmar.
QString PelmarRoot();

/// @brief `relative` (parts separated by "/" or "\") joined under PelmarRoot(). Each part
/// that does not exist as written but exists in another letter case takes that spelling,
/// so "Version/Textos.ini" finds version/textos.ini; the first part not found at all and
/// those after it stay as written.
QString PelmarPath(const QString& relative);

} // namespace qv
