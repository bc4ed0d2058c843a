/*
 * Writes a file under a temporary name and gives it the final name in one rename. The caller
 * appends to the buffer, calls writeIfFull() as it grows, then sync() and, only after that,
 * publish(). SyncFolder() on the parent folder afterwards makes the rename itself durable.
 */
#include "atomicfile.h"

#include "core/uniquefd.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qv {
namespace {

std::string systemReason() {
    return std::strerror(errno);
}

[[noreturn]] void throwFileError(const std::string& message) {
    throw FileError(message);
}

} // namespace

AtomicFile::AtomicFile(std::filesystem::path finalPath) : m_final(std::move(finalPath)) {
    // The temporary file sits in the target's own folder because rename cannot cross file systems.
    std::string pattern =
        (m_final.parent_path() / ("." + m_final.filename().string() + ".XXXXXX")).string();
    // mkostemp replaces the X letters in place, so pattern holds the real name from here on.
    m_fd = mkostemp(pattern.data(), O_CLOEXEC);
    if (m_fd < 0)
        throwFileError("No se puede crear un archivo en la carpeta de salida " +
                       m_final.parent_path().string() + ": " + systemReason());
    // Held while the file is written: a server that starts on the same output folder leaves
    // it alone (see the removal of leftovers), and the kernel lets go of it if we die.
    ::flock(m_fd, LOCK_EX | LOCK_NB);
    m_temporary = pattern;
    // The extra sixteenth (65536 bytes) lets the append that crosses the limit fit without a
    // reallocation, if it is no longer than that.
    m_buffer.reserve(kBufferBytes + (kBufferBytes >> 4));
}

AtomicFile::~AtomicFile() {
    closeFile();
    if (!m_published)
        ::unlink(m_temporary.c_str());
}

void AtomicFile::writeBuffer() {
    const char* data = m_buffer.data();
    size_t left = m_buffer.size();
    while (left > 0) {
        const ssize_t written = ::write(m_fd, data, left);
        // A signal may interrupt the call before it writes anything, so it is repeated; a partial
        // write just moves the position forward.
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            fail("escribir el archivo");
        data += written;
        left -= static_cast<size_t>(written);
    }
    m_buffer.clear();
}

void AtomicFile::sync() {
    writeBuffer();
    if (::fsync(m_fd) != 0)
        fail("guardar en disco el archivo");
    // The member is cleared before closing so that the destructor does not close the same number
    // again if close reports an error.
    const int fd = m_fd;
    m_fd = -1;
    if (::close(fd) != 0)
        fail("cerrar el archivo");
}

void AtomicFile::publish() {
    if (std::rename(m_temporary.c_str(), m_final.c_str()) != 0)
        fail("dar su nombre final al archivo");
    m_published = true;
}

void AtomicFile::unpublish() noexcept {
    // This deletes the published file; an older file that publish() replaced does not come back.
    if (m_published)
        ::unlink(m_final.c_str());
    m_published = false;
}

void AtomicFile::closeFile() noexcept {
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

void AtomicFile::fail(const char* action) const {
    throwFileError(std::string("No se pudo ") + action + " " + m_final.string() + ": " +
                   systemReason());
}

void SyncFolder(const std::filesystem::path& folder) {
    const UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.valid())
        throwFileError("No se pudo abrir la carpeta de salida " + folder.string() + ": " +
                       systemReason());
    if (::fsync(fd.get()) != 0)
        throwFileError("No se pudo guardar en disco la carpeta de salida " + folder.string() +
                       ": " + systemReason());
}

} // namespace qv
