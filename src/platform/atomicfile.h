#pragma once

#include <QByteArray>
#include <QString>

#include <cstddef>

namespace qv {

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

} // namespace qv
