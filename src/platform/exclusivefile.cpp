/*
 * Opens a file for writing without emptying it, takes two exclusive locks without waiting, and
 * truncates only then, so a lock conflict leaves the old content alone. A local UniqueFd holds the
 * descriptor until the last step has succeeded and then hands it to m_fd. From there m_fd doubles
 * as the open flag: at -1, Write and Flush throw, while Close and the destructor do nothing.
 */
#include "exclusivefile.h"

#include "core/uniquefd.h"
#include "posixfile.h"
#include "systemerror.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#include <utility>

namespace qv {
namespace {

bool isLockConflict(int code) {
    return code == EWOULDBLOCK || code == EAGAIN || code == EACCES;
}

bool lockWholeFile(int fd) {
    // The empty braces matter: F_OFD_SETLK requires l_pid to be 0. Start 0 with length 0 covers
    // the file to its end, however far it grows.
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 0;
    return ::fcntl(fd, F_OFD_SETLK, &lock) == 0;
}

} // namespace

TExclusiveFile::TExclusiveFile(const QString& path) : m_path(path) {
    UniqueFd fd(OpenRetrying(NativePath(path).constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666));
    if (!fd.valid())
        ThrowFileError(QStringLiteral("No se puede crear el archivo %1: %2"), path, errno);
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0 || !lockWholeFile(fd.get())) {
        const int code = errno;
        if (isLockConflict(code))
            ThrowFileError(QStringLiteral("El archivo %1 está bloqueado por otro proceso: %2"),
                           path, code);
        ThrowFileError(QStringLiteral("No se puede bloquear el archivo %1: %2"), path, code);
    }
    if (::ftruncate(fd.get(), 0) != 0)
        ThrowFileError(QStringLiteral("No se puede vaciar el archivo %1: %2"), path, errno);
    m_fd = fd.release();
}

TExclusiveFile::~TExclusiveFile() {
    if (m_fd >= 0)
        ::close(m_fd); // closing releases both locks
}

void TExclusiveFile::Write(const void* data, std::size_t size) {
    if (m_fd < 0)
        ThrowFileNotOpen(m_path);
    if (!WriteAll(m_fd, static_cast<const char*>(data), size))
        ThrowFileError(QStringLiteral("Error al escribir el archivo %1: %2"), m_path, errno);
}

void TExclusiveFile::Flush() {
    if (m_fd < 0)
        ThrowFileNotOpen(m_path);
    if (::fsync(m_fd) != 0)
        ThrowFileError(QStringLiteral("Error al grabar el archivo %1: %2"), m_path, errno);
}

void TExclusiveFile::Close() {
    if (m_fd < 0)
        return;
    // m_fd becomes -1 before the result is checked, so after a failed close the destructor does
    // not close the same number again.
    if (::close(std::exchange(m_fd, -1)) != 0)
        ThrowFileError(QStringLiteral("Error al cerrar el archivo %1: %2"), m_path, errno);
}

} // namespace qv
