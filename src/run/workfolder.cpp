/*
 * Makes a uniquely named work folder for a run, marks it as in use with a lock file, and clears
 * away what earlier runs left. The constructor keeps the lock's descriptor open for the object's
 * life, and RemoveAbandoned tries that same lock in each matching folder to tell a dead owner from
 * a living one. KeepLatestPair works apart from these and thins out fetched files by their parsed
 * names.
 */
#include "run/workfolder.h"

#include "run/generatedname.h"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <regex>
#include <sys/file.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace fs = std::filesystem;

namespace qv::run {
namespace {

constexpr const char* kOwner = ".owner";

// A folder left without its owner's lock file is old enough to be no run's any more.
constexpr auto kUnownedAge = std::chrono::minutes(10);

bool ownerGone(const fs::path& folder) {
    const int fd = ::open((folder / kOwner).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    // Another run may have made its folder but not yet its lock file, so a folder whose file
    // cannot be opened counts as abandoned only once its last change is over ten minutes old. An
    // unreadable time keeps the folder.
    if (fd < 0) {
        std::error_code ec;
        const auto modified = fs::last_write_time(folder, ec);
        return !ec && modified < fs::file_time_type::clock::now() - kUnownedAge;
    }
    // The kernel drops a flock when its holder dies, so getting it without waiting shows that no
    // owner is left. Closing the descriptor gives it back.
    const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    ::close(fd);
    return free;
}

} // namespace

PrivateWorkFolder::PrivateWorkFolder(const fs::path& parent, const std::string& prefix) {
    std::string pattern = (parent / (prefix + "-XXXXXX")).string();
    if (!::mkdtemp(pattern.data()))
        throw std::system_error(errno, std::generic_category(),
                                "no se puede crear una carpeta de trabajo en " + parent.string());
    m_path = pattern;
    m_lock.reset(::open((m_path / kOwner).c_str(),
                        O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (m_lock.valid())
        ::flock(m_lock.get(), LOCK_EX | LOCK_NB);
}

// Members are destroyed after this body, so the lock is still held while the content goes.
PrivateWorkFolder::~PrivateWorkFolder() {
    std::error_code ec;
    fs::remove_all(m_path, ec);
}

void PrivateWorkFolder::RemoveAbandoned(const fs::path& parent, const std::string& prefix) {
    const std::regex ours("^" + prefix + "-[A-Za-z0-9]{6}$");
    std::error_code ec;
    for (fs::directory_iterator it(parent, ec), end; !ec && it != end; it.increment(ec)) {
        // With lstat a symbolic link is not taken for a directory, so a link with a matching name
        // is passed over.
        struct stat info {};
        if (!std::regex_match(it->path().filename().string(), ours) ||
            ::lstat(it->path().c_str(), &info) != 0 || !S_ISDIR(info.st_mode) ||
            info.st_uid != ::geteuid() || !ownerGone(it->path()))
            continue;
        std::error_code removed;
        fs::remove_all(it->path(), removed);
    }
}

void KeepLatestPair(const fs::path& folder, const std::string& name) {
    const auto own = ParseGeneratedName(name);
    if (!own)
        return;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const auto other = ParseGeneratedName(it->path().filename().string());
        // Files of the same session stay, so both halves of the named pair survive. Names that do
        // not parse are left alone.
        if (other && other->companyAndDate == own->companyAndDate &&
            other->session != own->session && it->is_regular_file()) {
            std::error_code removed;
            fs::remove(it->path(), removed);
        }
    }
}

} // namespace qv::run
