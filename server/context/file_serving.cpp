/*
 * Opens files of the output folder for reading while keeping paths and links from leading out of
 * it, and removes temporary files that runs left behind. The root is made canonical once, and the
 * containment tests compare against it. A request passes a test on its text, then the resolving of
 * links, then checks on the open descriptor. A refusal comes back as a null file with a message
 * and a separate reason.
 */
#include "context/file_serving.h"

#include "base/server_error.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace qv::server {
namespace {

std::string deniedText(std::string_view requested) {
    return "Acceso denegado: " + std::string(requested);
}

// Where an open descriptor really points, to catch a link swapped in after the check.
fs::path pathOfDescriptor(int fd) {
    std::error_code ec;
    const fs::path target = fs::read_symlink("/proc/self/fd/" + std::to_string(fd), ec);
    return ec ? fs::path() : target;
}

// The message is the same for every cause; only the reason tells them apart. It can name a path
// outside the folder, so the two should not be merged.
OutputFolder::Opened unreachable(std::string_view requested, std::string reason) {
    return {nullptr, UnreachableFileText(requested), std::move(reason), {}};
}

} // namespace

std::string UnreachableFileText(std::string_view requested) {
    return "Archivo no encontrado: " + std::string(requested);
}

// Compares whole components, so /out2/a is not under /out, as a plain prefix test would have it.
// The root is not under itself. Paths must be normalised first, since ".." is compared as a name
// like any other.
bool IsUnder(const fs::path& path, const fs::path& root) {
    auto p = path.begin();
    for (auto r = root.begin(); r != root.end(); ++r, ++p) {
        if (r->empty() && std::next(r) == root.end())
            break; // a root given with a trailing separator
        if (p == path.end() || *p != *r)
            return false;
    }
    return p != path.end() && !p->empty();
}

// May return fewer bytes than asked; 0 means the end of the file. A read interrupted by a signal
// is repeated.
size_t ServedFile::read(char* buffer, size_t capacity) {
    for (;;) {
        const ssize_t got = ::read(m_fd.get(), buffer, capacity);
        if (got >= 0)
            return static_cast<size_t>(got);
        if (errno != EINTR)
            ThrowInternal(std::string("No se puede leer el archivo: ") + std::strerror(errno));
    }
}

std::string BlobSource::readAll() {
    std::string content(size(), '\0');
    size_t done = 0;
    while (done < content.size()) {
        const size_t got = read(content.data() + done, content.size() - done);
        // size() promised more bytes than the source gave. Without this the loop would never end,
        // and the missing part would be null bytes.
        if (got == 0)
            throw ServerError(ErrorCode::DataLoss, "El archivo cambió mientras se leía");
        done += got;
    }
    return content;
}

OutputFolder::OutputFolder(const fs::path& folder) {
    std::error_code ec;
    if (!fs::exists(folder, ec)) {
        fs::create_directories(folder, ec);
        if (ec)
            ThrowInternal("no se puede crear la carpeta de salida " + folder.string() + ": " +
                          ec.message());
        // Only a folder created here is narrowed to its owner; one that existed keeps its mode.
        fs::permissions(folder, fs::perms::owner_all, ec);
    }
    m_root = fs::canonical(folder, ec);
    if (ec || !fs::is_directory(m_root))
        ThrowInternal("la carpeta de salida " + folder.string() + " no es una carpeta");
}

OutputFolder::Opened OutputFolder::open(std::string_view requested) const {
    if (requested.empty())
        return unreachable(requested, "sin nombre");
    fs::path asked(requested);
    if (asked.is_relative())
        asked = m_root / asked;
    // Works on the text alone: with root /out, "a/../../x" becomes /x and is denied before the
    // disk is asked about it.
    if (!IsUnder(asked.lexically_normal(), m_root))
        return {nullptr, deniedText(requested), "fuera de la carpeta de salida", {}};
    std::error_code ec;
    const fs::path real = fs::canonical(asked, ec);
    if (ec)
        return unreachable(requested, "no existe el archivo");
    // The test above cannot see links, so the resolved path is tested again.
    if (!IsUnder(real, m_root))
        return unreachable(requested, "un enlace a " + real.string() + ", fuera de la carpeta");
    // O_NONBLOCK keeps the open of a FIFO from waiting for a writer; O_NOFOLLOW fails if the last
    // component has become a link since it was resolved.
    const int fd = ::open(real.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return unreachable(requested, std::string("no se puede abrir: ") + std::strerror(errno));
    struct stat info {};
    const bool regular = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    // The object takes over the descriptor before the type is judged, so the returns below close
    // it.
    auto file = std::make_unique<ServedFile>(fd, regular ? static_cast<uint64_t>(info.st_size) : 0);
    if (!regular)
        return unreachable(requested, "no es un archivo regular");
    const fs::path opened = pathOfDescriptor(fd);
    if (!opened.empty() && !IsUnder(opened, m_root))
        return unreachable(requested, "cambiado por un enlace a " + opened.string());
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return {std::move(file), {}, {}, real};
}

namespace {

// ".SAPCAB_1_20240229_7.txt.Ab3xYz": what an atomic file of a run is called until renamed.
bool isRunLeftover(const std::string& name) {
    constexpr size_t kSuffix = 7; // "." and six letters or digits
    if (name.size() < 1 + 7 + kSuffix || name[0] != '.')
        return false;
    if (name.compare(1, 7, "SAPCAB_") != 0 && name.compare(1, 7, "SAPDET_") != 0)
        return false;
    // The example above has 31 characters, so dot is 24, the "." before "Ab3xYz".
    const size_t dot = name.size() - kSuffix;
    if (name[dot] != '.')
        return false;
    for (size_t i = dot + 1; i < name.size(); ++i) {
        if (!std::isalnum(static_cast<unsigned char>(name[i])))
            return false;
    }
    return true;
}

} // namespace

std::vector<std::string> OutputFolder::removeLeftovers() const {
    std::vector<std::string> removed;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(m_root, ec)) {
        const std::string name = entry.path().filename().string();
        if (!isRunLeftover(name) || !entry.is_regular_file(ec))
            continue;
        // A file still locked is being written by a run of another server on this folder.
        const int fd = ::open(entry.path().c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        // LOCK_NB makes flock fail at once rather than wait for the holder. A lock gained here is
        // kept until the file has been removed.
        if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            ::close(fd);
            continue;
        }
        if (fs::remove(entry.path(), ec))
            removed.push_back(name);
        if (fd >= 0)
            ::close(fd);
    }
    return removed;
}

} // namespace qv::server
