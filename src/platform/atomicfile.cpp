/*
 * Bytes are gathered in a randomly named sibling of the target, which takes the final name by
 * rename only after its content has been synced. The constructor opens that sibling, Write may
 * then run several times, and Commit ends the sequence. The descriptor and the temporary name
 * record what still needs cleaning up; failures and destruction both go through Abandon, which
 * clears them.
 */
#include "atomicfile.h"

#include "pathtext.h"
#include "posixfile.h"
#include "systemerror.h"
#include "uniquefd.h"

#include <QRandomGenerator>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>
#include <utility>

namespace qv {
namespace {

QString temporaryNameFor(const QString& finalPath) {
    const quint32 salt = QRandomGenerator::global()->generate();
    // A salt of 0x1f for "/d/a.txt" gives "/d/.a.txt.tmp-0000001f"; staying in the same folder
    // keeps the rename within one file system.
    return ExtractFilePath(finalPath) + QLatin1Char('.') + ExtractFileName(finalPath) +
           QStringLiteral(".tmp-%1").arg(salt, 8, 16, QLatin1Char('0'));
}

// Best effort: the rename is complete whether or not its folder entry reaches the disk now.
void syncFolderOf(const QString& path) {
    const QString folder = ExtractFilePath(path);
    const QByteArray native = NativePath(folder.isEmpty() ? QStringLiteral(".") : folder);
    UniqueFd dir(OpenRetrying(native.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.valid())
        ::fsync(dir.get());
}

} // namespace

TAtomicFile::TAtomicFile(const QString& finalPath) : m_finalPath(finalPath) {
    constexpr int kAttempts = 16;
    for (int attempt = 0; attempt < kAttempts && m_fd < 0; ++attempt) {
        m_tempPath = temporaryNameFor(finalPath);
        m_fd = OpenRetrying(NativePath(m_tempPath).constData(),
                            O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        // O_EXCL refuses a name already taken, so EEXIST earns another salt, up to 16 tries, while
        // a different error ends the loop.
        if (m_fd < 0 && errno != EEXIST)
            break;
    }
    if (m_fd < 0) {
        const int code = errno;
        m_tempPath.clear();
        ThrowFileError(QStringLiteral("No se puede crear el archivo %1: %2"), finalPath, code);
    }
}

TAtomicFile::~TAtomicFile() { Abandon(); }

void TAtomicFile::Abandon() noexcept {
    if (m_fd >= 0)
        ::close(std::exchange(m_fd, -1));
    if (!m_tempPath.isEmpty())
        ::unlink(NativePath(std::exchange(m_tempPath, QString())).constData());
}

void TAtomicFile::Write(const void* data, std::size_t size) {
    if (m_fd < 0)
        ThrowFileNotOpen(m_finalPath);
    if (!WriteAll(m_fd, static_cast<const char*>(data), size)) {
        // errno is saved first because close and unlink in Abandon may overwrite it.
        const int code = errno;
        Abandon();
        ThrowFileError(QStringLiteral("Error al escribir el archivo %1: %2"), m_finalPath, code);
    }
}

void TAtomicFile::Commit() {
    if (m_fd < 0)
        ThrowFileNotOpen(m_finalPath);
    // A failed fsync leaves the descriptor for Abandon to close; once close is tried the field is
    // already -1, so it is not closed twice.
    const bool written = ::fsync(m_fd) == 0 && ::close(std::exchange(m_fd, -1)) == 0;
    if (!written || ::rename(NativePath(m_tempPath).constData(),
                             NativePath(m_finalPath).constData()) != 0) {
        const int code = errno;
        Abandon();
        ThrowFileError(QStringLiteral("No se puede grabar el archivo %1: %2"), m_finalPath, code);
    }
    m_tempPath.clear();
    syncFolderOf(m_finalPath);
}

void WriteFileAtomic(const QString& path, const QByteArray& content) {
    TAtomicFile file(path);
    file.Write(content);
    file.Commit();
}

} // namespace qv
