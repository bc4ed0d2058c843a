/*
 * Records a planned delivery, meaning the files to retire and to publish in one folder, as a small
 * text file that can be read back after an interruption. WriteIntent creates the file under a
 * fresh random name, locks it, and returns its open descriptor only once text and folder entry are
 * synced. ParseIntent is the inverse of IntentText and accepts a text only if it runs from the
 * heading to the end mark.
 */
#include "run/deliveryintent.h"

#include <cerrno>
#include <fcntl.h>
#include <random>
#include <sstream>
#include <sys/file.h>
#include <system_error>
#include <unistd.h>

namespace qv::run {
namespace {

// ParseIntent compares the heading exactly, so changing it makes files already written unreadable.
constexpr std::string_view kHeading = "qvorpane-entrega 1";
constexpr std::string_view kEnd = "fin";
constexpr std::string_view kPrefix = ".qvorpane-entrega-";
constexpr std::string_view kSuffix = ".intent";

// Every field between tabs, empty ones included.
std::vector<std::string> fields(const std::string& line) {
    // Starts with one part, so an empty line gives one empty field and two tabs in a row give an
    // empty field between them; ParseIntent relies on these exact counts.
    std::vector<std::string> parts(1);
    for (const char c : line) {
        if (c == '\t')
            parts.emplace_back();
        else
            parts.back() += c;
    }
    return parts;
}

// A name of the folder itself: no separator, not a step up.
bool isPlainName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

[[noreturn]] void throwErrno(const char* what) {
    throw std::system_error(errno, std::generic_category(), what);
}

} // namespace

std::string IntentText(const DeliveryIntent& intent) {
    std::string text(kHeading);
    text += '\n';
    for (const auto& r : intent.retirements)
        text += "retirar\t" + r.name + '\t' + r.retired + '\n';
    for (const auto& p : intent.publications)
        text += "publicar\t" + p.temporary + '\t' + p.name + '\t' + p.sha256 + '\n';
    text += kEnd;
    text += '\n';
    return text;
}

std::optional<DeliveryIntent> ParseIntent(std::string_view text) {
    std::istringstream in{std::string(text)};
    std::string line;
    if (!std::getline(in, line) || line != kHeading)
        return std::nullopt;
    DeliveryIntent intent;
    while (std::getline(in, line)) {
        // Only this mark makes the text complete; anything after it is not read.
        if (line == kEnd)
            return intent;
        const std::vector<std::string> f = fields(line);
        if (f.size() == 3 && f[0] == "retirar" && isPlainName(f[1]) && isPlainName(f[2]))
            intent.retirements.push_back({f[1], f[2]});
        else if (f.size() == 4 && f[0] == "publicar" && isPlainName(f[1]) && isPlainName(f[2]))
            intent.publications.push_back({f[1], f[2], f[3]});
        else
            return std::nullopt;
    }
    return std::nullopt; // cut short: its owner died before it was whole, so nothing moved
}

std::string RandomLetters(size_t count) {
    // Seeded once per thread, so threads share no generator state and need no lock.
    static thread_local std::mt19937_64 generator{std::random_device{}()};
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::string text;
    for (size_t i = 0; i < count; ++i)
        text += kLetters[generator() % (sizeof kLetters - 1)];
    return text;
}

bool IsIntentName(std::string_view name) {
    // Strictly longer, so at least one character stands between prefix and suffix and the two
    // cannot overlap.
    return name.size() > kPrefix.size() + kSuffix.size() &&
           name.substr(0, kPrefix.size()) == kPrefix &&
           name.substr(name.size() - kSuffix.size()) == kSuffix;
}

UniqueFd WriteIntent(int folderFd, const DeliveryIntent& intent, std::string& name) {
    UniqueFd fd;
    // O_EXCL makes an existing name fail rather than be reused. A clash draws a new name, up to
    // ten tries in all; any other error throws at once.
    for (int attempt = 0; !fd.valid(); ++attempt) {
        name = std::string(kPrefix) + RandomLetters(12) + std::string(kSuffix);
        fd.reset(::openat(folderFd, name.c_str(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!fd.valid() && (errno != EEXIST || attempt > 8))
            throwErrno("openat");
    }
    // Taken while the file is still empty. File systems without lock support are tolerated, and
    // the delivery then goes on unlocked.
    if (::flock(fd.get(), LOCK_EX) != 0 && errno != EOPNOTSUPP && errno != ENOLCK)
        throwErrno("flock");
    const std::string text = IntentText(intent);
    // A write may take only part of the text, so the loop resumes after the bytes already
    // accepted.
    for (size_t written = 0; written < text.size();) {
        const ssize_t n = ::write(fd.get(), text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // Saved first, because unlinkat may overwrite errno; a write of zero bytes sets none
            // and is reported as a full disk.
            const int code = n < 0 ? errno : ENOSPC;
            ::unlinkat(folderFd, name.c_str(), 0);
            throw std::system_error(code, std::generic_category(), "write");
        }
        written += static_cast<size_t>(n);
    }
    // The file's sync covers its content, the folder's sync its name; both are needed for the
    // record to survive a crash.
    if (::fsync(fd.get()) != 0 || ::fsync(folderFd) != 0) {
        const int code = errno;
        ::unlinkat(folderFd, name.c_str(), 0);
        throw std::system_error(code, std::generic_category(), "fsync");
    }
    // The lock lasts only while this descriptor stays open, so the caller must hold it throughout
    // the delivery.
    return fd;
}

} // namespace qv::run
