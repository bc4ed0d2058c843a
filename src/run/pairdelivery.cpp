/*
 * Copies two files into a folder and swaps them in for earlier ones by renames, leaving enough
 * behind for a later delivery to finish the work. DeliverPair builds one Delivery, whose run
 * copies the data before it takes the folder lock, then names the copies, repairs abandoned
 * intents and delivers. The order of m_copies, items before header, sets the order of the intent's
 * publications and is reversed for the results. The descriptors kept in m_copies hold the locks
 * that mark the copies as alive. A failing step stores its reason and code in the shared result,
 * and the destructor removes hidden copies left unpublished.
 */
#include "run/pairdelivery.h"

#include "core/folderlock.h"
#include "core/uniquefd.h"
#include "run/deliveryintent.h"
#include "run/generatedname.h"
#include "run/runchecks.h"
#include "run/sha256.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <optional>
#include <regex>
#include <set>
#include <sys/file.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace fs = std::filesystem;

namespace qv::run {
namespace {

constexpr const char* kReplaced = "Reemplazados";
// Must match the hidden names copyIn builds, such as ".SAPCAB_1_20240229_7.txt.entrega-ab12cd34";
// repair removes leftovers by this pattern, so a change to one needs the same change to the other.
const std::regex kHiddenCopy(R"(^\.SAP(CAB|DET)_.+\.entrega-[a-z0-9]+$)");

// A link counts as present even when its target is gone, because the entry itself would block a
// rename. A failed lookup of whatever kind reads as absent.
bool exists(int dir, const std::string& name) {
    struct stat info {};
    return ::fstatat(dir, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
}

// A rename that never replaces what stands under the new name.
int renameNoReplace(int fromDir, const std::string& from, int toDir, const std::string& to) {
    if (::renameat2(fromDir, from.c_str(), toDir, to.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    // Only these two codes mean that the flag is not supported. The rest, such as EEXIST or
    // ENOENT, are real answers that the callers act on.
    if (errno != EINVAL && errno != ENOSYS)
        return errno;
    // A file system without the flag: the check and the rename are one step under our lock.
    if (exists(toDir, to))
        return EEXIST;
    return ::renameat(fromDir, from.c_str(), toDir, to.c_str()) == 0 ? 0 : errno;
}

// A negative descriptor is skipped because "Reemplazados" is opened only when something has to be
// retired or an intent completed.
void syncFolder(int dir) {
    if (dir >= 0)
        ::fsync(dir);
}

// Lists the folder through a duplicate descriptor, since closedir closes the one it was given and
// m_dir must stay open. The duplicate shares its read position with the original, so without the
// rewind a second listing would start where the first ended. A folder that cannot be listed gives
// an empty list.
std::vector<std::string> entries(int dir) {
    std::vector<std::string> names;
    const int copy = ::dup(dir);
    if (copy < 0)
        return names;
    DIR* stream = ::fdopendir(copy);
    if (!stream) {
        ::close(copy);
        return names;
    }
    ::rewinddir(stream);
    while (const dirent* entry = ::readdir(stream))
        names.emplace_back(entry->d_name);
    ::closedir(stream);
    std::sort(names.begin(), names.end());
    return names;
}

// True when nobody holds the file's lock: its owner is gone.
bool abandoned(int dir, const std::string& name) {
    // The lock taken as a test goes when `fd` closes on return, so a true answer holds only while
    // the folder's turn keeps other deliveries out. A file that cannot be opened counts as still
    // owned and is left alone.
    const UniqueFd fd(::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.valid())
        return false;
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0)
        return true;
    return errno == EOPNOTSUPP || errno == ENOLCK; // no locks there: the folder lock decides
}

// A file that cannot be opened reads as empty and a read error ends the text early; ParseIntent
// gives no intent for a text cut short.
std::string readAll(int dir, const std::string& name) {
    std::string text;
    const UniqueFd fd(::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.valid())
        return text;
    char chunk[4096];
    for (ssize_t n; (n = ::read(fd.get(), chunk, sizeof chunk)) > 0;)
        text.append(chunk, static_cast<size_t>(n));
    return text;
}

// A hidden copy of a generated file in the public folder, locked while it lives.
struct HiddenCopy {
    // Holds the copy's lock for as long as it is open, and an unnamed file exists only as long as
    // this descriptor does. It therefore has to stay in m_copies until the renames are over.
    UniqueFd fd;
    bool unnamed = false; ///< not linked into the folder yet
    std::string temporary;
    std::string name;
    std::string sha256;
};

class Delivery {
  public:
    Delivery(fs::path folder, PairDeliveryResult& result, const DeliveredRecorder& record)
        : m_folder(std::move(folder)), m_result(result), m_record(record) {}

    // Runs before the members are destroyed, so m_dir is still open here. Unnamed copies need no
    // removal, as they vanish with their descriptors, and published ones no longer have their
    // hidden name.
    ~Delivery() {
        for (const HiddenCopy& copy : m_copies)
            if (!copy.unnamed && !m_published.count(copy.name))
                ::unlinkat(m_dir.get(), copy.temporary.c_str(), 0);
    }

    // Items go in first because the rest of the class relies on that order in m_copies. The
    // copying is done before the lock, so a long copy does not hold up other deliveries. Repair
    // comes before deliver so that a pair it finishes for the same company and date is seen by
    // plan and retired like any earlier one.
    void run(const fs::path& header, const fs::path& items, const PairDigests& expected) {
        if (!open() || !copyIn(items, expected.items) || !copyIn(header, expected.header))
            return;
        // Where the folder takes no lock, the intents' own locks still tell the living from
        // the dead.
        const FolderLock turn(m_dir.get());
        if (!nameCopies())
            return;
        repair();
        deliver();
    }

  private:
    // The descriptor opened here anchors the later work in the folder, which goes through *at
    // calls relative to it; m_folder then serves for messages and result paths. Group read on the
    // folder widens the files' mode from 0600 to 0640.
    bool open() {
        m_dir.reset(::open(m_folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!m_dir.valid())
            return failUpload(errno);
        struct stat info {};
        if (::fstat(m_dir.get(), &info) == 0 && (info.st_mode & S_IRGRP))
            m_mode = 0640;
        return true;
    }

    bool copyIn(const fs::path& source, const std::string& expectedSha256) {
        const UniqueFd from(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
        if (!from.valid())
            return failUpload(errno);
        HiddenCopy copy;
        copy.name = source.filename().string();
        copy.temporary = "." + copy.name + ".entrega-" + RandomLetters(8);
        // Unnamed until the folder's turn, where no other delivery sweeps it as abandoned;
        // a file system without unnamed files gets the hidden name at once.
        copy.fd.reset(::openat(m_dir.get(), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, m_mode));
        copy.unnamed = copy.fd.valid();
        // Whatever made the unnamed open fail, the named one is tried, and its errno is the one
        // reported. O_EXCL makes it fail instead of writing into an entry that already has the
        // name.
        if (!copy.unnamed)
            copy.fd.reset(::openat(m_dir.get(), copy.temporary.c_str(),
                                   O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, m_mode));
        if (!copy.fd.valid())
            return failUpload(errno);
        ::flock(copy.fd.get(), LOCK_EX | LOCK_NB);
        // Stored before the first byte is written, so that the destructor also removes a named
        // copy that failed half-way. The reference below stays valid because nothing more is added
        // to m_copies during this call.
        m_copies.push_back(std::move(copy));
        HiddenCopy& added = m_copies.back();
        Sha256 digest;
        static thread_local std::vector<char> buffer(1 << 16);
        for (;;) {
            const ssize_t n = ::read(from.get(), buffer.data(), buffer.size());
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                return failUpload(errno);
            if (n == 0)
                break;
            digest.update(buffer.data(), static_cast<size_t>(n));
            // A write may take only part of the chunk: if 65536 bytes were read and 40000 written,
            // the next turn sends the remaining 25536 from that offset. A write of zero bytes is
            // reported as a full disk, which also keeps the loop from spinning.
            for (ssize_t written = 0; written < n;) {
                const ssize_t w = ::write(added.fd.get(), buffer.data() + written,
                                          static_cast<size_t>(n - written));
                if (w < 0 && errno == EINTR)
                    continue;
                if (w <= 0)
                    return failUpload(w < 0 ? errno : ENOSPC);
                written += w;
            }
        }
        // The mode given at creation is cut by the process's umask, so it is set again here. The
        // flush has to come before any rename, or a crash could leave a final name on incomplete
        // data.
        if (::fchmod(added.fd.get(), m_mode) != 0 || ::fsync(added.fd.get()) != 0)
            return failUpload(errno);
        added.sha256 = digest.hex();
        // The digest is of the bytes as read from the source while copying. A mismatch leaves the
        // result's code at 0, since no system error stands behind it.
        if (expectedSha256.empty() || expectedSha256 == added.sha256)
            return true;
        m_result.reason = "El archivo " + Quoted(added.name) +
                          " recibido del servidor no es el que se generó (SHA-256 distinto).";
        return false;
    }

    // Under the folder's lock: the unnamed copies take their hidden names, already locked.
    bool nameCopies() {
        for (HiddenCopy& copy : m_copies) {
            if (!copy.unnamed)
                continue;
            // Linking through /proc gives the open file a name; the second call links the
            // descriptor directly, for when the first fails. If both fail, the errno reported is
            // the second one's.
            const std::string self = "/proc/self/fd/" + std::to_string(copy.fd.get());
            if (::linkat(AT_FDCWD, self.c_str(), m_dir.get(), copy.temporary.c_str(),
                         AT_SYMLINK_FOLLOW) != 0 &&
                ::linkat(copy.fd.get(), "", m_dir.get(), copy.temporary.c_str(), AT_EMPTY_PATH) !=
                    0)
                return failUpload(errno);
            copy.unnamed = false;
        }
        return true;
    }

    // Under the folder's lock: what dead deliveries left is finished or removed.
    void repair() {
        // Hidden copies that belong to an abandoned intent are collected here by complete, so that
        // the sweep further down does not remove them.
        std::set<std::string> claimed;
        for (const std::string& name : entries(m_dir.get())) {
            if (!IsIntentName(name) || !abandoned(m_dir.get(), name))
                continue;
            // Renames start only after WriteIntent has returned, so an intent without its whole
            // text moved nothing and can go. Its hidden copies stay unclaimed and are swept below.
            const auto intent = ParseIntent(readAll(m_dir.get(), name));
            const auto completed = intent ? complete(*intent, claimed) : std::nullopt;
            // A completed pair that could not be recorded keeps its intent, which is what makes
            // the next delivery try the recording again.
            if (!completed || recorded(*completed, true))
                ::unlinkat(m_dir.get(), name.c_str(), 0);
        }
        // The folder is listed afresh because completing intents has renamed and removed entries.
        // The check for own copies matters where files take no locks: there abandoned answers true
        // for this delivery's copies as well.
        for (const std::string& name : entries(m_dir.get()))
            if (std::regex_match(name, kHiddenCopy) && !claimed.count(name) && !isOwnCopy(name) &&
                abandoned(m_dir.get(), name))
                ::unlinkat(m_dir.get(), name.c_str(), 0);
        syncFolder(m_dir.get());
    }

    // Runs under the folder's lock, after repair. Nothing visible changes until the intent is
    // written; from then on a failed rename goes through takeBack, which undoes the renames done
    // so far.
    bool deliver() {
        DeliveryIntent intent;
        if (!plan(intent))
            return false;
        std::string intentName;
        UniqueFd intentFd;
        try {
            intentFd = WriteIntent(m_dir.get(), intent, intentName);
        } catch (const std::system_error& failure) {
            return failUpload(failure.code().value());
        }
        // From here a later delivery finishes what this one starts, should it die.
        std::vector<std::pair<std::string, std::string>> retired;
        for (const auto& r : intent.retirements) {
            const int code = renameNoReplace(m_dir.get(), r.name, m_replaced.get(), r.retired);
            if (code == ENOENT) // gone meanwhile: nothing in the way any more
                continue;
            if (code != 0)
                return takeBack(retired, {}, intentName, code);
            retired.emplace_back(r.name, r.retired);
        }
        std::vector<std::string> published;
        for (const auto& p : intent.publications) {
            const int code = renameNoReplace(m_dir.get(), p.temporary, m_dir.get(), p.name);
            if (code != 0)
                return takeBack(retired, published, intentName, code);
            published.push_back(p.name);
            // Tells the destructor that this copy no longer stands under its hidden name; takeBack
            // erases the entry when it undoes the publication.
            m_published.insert(p.name);
        }
        // Both folders are flushed before the pair is recorded, so that the journal does not name
        // a delivery that a crash could still undo.
        syncFolder(m_replaced.get());
        syncFolder(m_dir.get());
        // The header first, as the callers name the pair.
        for (auto it = m_copies.rbegin(); it != m_copies.rend(); ++it)
            m_result.files.push_back({m_folder / it->name, it->sha256});
        // The files were added in reverse of m_copies, so index 0 is the header and index 1 the
        // items. When recording fails the intent stays in the folder, yet the delivery still
        // counts as done.
        if (recorded({m_result.files[0].path.filename().string(), m_result.files[0].sha256,
                      m_result.files[1].path.filename().string(), m_result.files[1].sha256},
                     false)) {
            ::unlinkat(m_dir.get(), intentName.c_str(), 0);
            syncFolder(m_dir.get());
        }
        for (const auto& [from, to] : retired)
            m_result.retired.push_back(m_folder / kReplaced / to);
        m_result.delivered = true;
        return true;
    }

    bool isOwnCopy(const std::string& name) const {
        return std::any_of(m_copies.begin(), m_copies.end(),
                           [&](const HiddenCopy& c) { return c.temporary == name; });
    }

    // Finishes an abandoned intent: what it did not retire yet goes, and its copies take
    // their names; a copy gone missing means it never started renaming, so only the
    // retirements it did come back.
    std::optional<CompletedPair> complete(const DeliveryIntent& intent,
                                          std::set<std::string>& claimed) {
        bool whole = true;
        for (const auto& p : intent.publications) {
            claimed.insert(p.temporary);
            // A publication is accounted for under either name. If the owner died after renaming
            // its items, these exist under the final name and the header under its hidden one, so
            // the pair is whole and the loop below renames only the header.
            whole = whole && (exists(m_dir.get(), p.temporary) || exists(m_dir.get(), p.name));
        }
        if (!openReplaced())
            return std::nullopt;
        if (!whole) {
            for (const auto& r : intent.retirements)
                if (!exists(m_dir.get(), r.name))
                    renameNoReplace(m_replaced.get(), r.retired, m_dir.get(), r.name);
            for (const auto& p : intent.publications)
                ::unlinkat(m_dir.get(), p.temporary.c_str(), 0);
            // Without a pair to record, repair removes the intent as well.
            return std::nullopt;
        }
        for (const auto& r : intent.retirements)
            if (exists(m_dir.get(), r.name))
                retireUnique(r.name);
        for (const auto& p : intent.publications) {
            // The check above found each publication under one of its two names, so a missing
            // hidden copy is taken as already renamed.
            if (!exists(m_dir.get(), p.temporary))
                continue;
            if (exists(m_dir.get(), p.name))
                retireUnique(p.name);
            renameNoReplace(m_dir.get(), p.temporary, m_dir.get(), p.name);
        }
        syncFolder(m_replaced.get());
        syncFolder(m_dir.get());
        // Publications are stored items first, so index 1 is the header; CompletedPair wants the
        // header first. Other counts cannot be told apart this way and give no pair.
        if (intent.publications.size() != 2)
            return std::nullopt;
        const CompletedPair pair{intent.publications[1].name, intent.publications[1].sha256,
                                 intent.publications[0].name, intent.publications[0].sha256};
        m_result.completed.push_back(pair);
        return pair;
    }

    // True when the pair is recorded (or there is nobody to record it); its intent may go.
    bool recorded(const CompletedPair& pair, bool completed) {
        if (!m_record)
            return true;
        // A recorder's exception must not undo a delivery whose files already stand in place, so
        // its text is kept for the caller and false tells the caller to leave the intent where it
        // is.
        try {
            m_record(pair, completed);
            return true;
        } catch (const std::exception& failure) {
            m_result.unrecorded.emplace_back(failure.what());
            return false;
        }
    }

    // An empty set is enough here because the rename follows at once, so the next call finds the
    // name in "Reemplazados". In plan nothing has moved yet, and its names have to share one set.
    void retireUnique(const std::string& name) {
        std::set<std::string> none;
        renameNoReplace(m_dir.get(), name, m_replaced.get(), retiredName(name, none));
    }

    // "SAPCAB_1_20240229_7.txt" modified at 10:15:00 on 29/02/2024 becomes
    // "SAPCAB_1_20240229_7_20240229-101500.txt"; a counter keeps two of one second apart.
    std::string retiredName(const std::string& name, std::set<std::string>& taken) const {
        struct stat info {};
        std::tm local{};
        if (::fstatat(m_dir.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0)
            localtime_r(&info.st_mtime, &local);
        char mark[32];
        std::strftime(mark, sizeof mark, "%Y%m%d-%H%M%S", &local);
        const fs::path path(name);
        const std::string base = path.stem().string() + "_" + mark;
        const std::string extension = path.extension().string();
        std::string candidate = base + extension;
        // Checks names on disk and names promised earlier in the same plan. If
        // "SAPCAB_1_20240229_7_20240229-101500.txt" is taken, n = 2 gives
        // "SAPCAB_1_20240229_7_20240229-101500_2.txt".
        for (int n = 2; taken.count(candidate) || exists(m_replaced.get(), candidate); ++n)
            candidate = base + "_" + std::to_string(n) + extension;
        taken.insert(candidate);
        return candidate;
    }

    // "Reemplazados" is entered only as the real folder it must be.
    bool openReplaced() {
        if (m_replaced.valid())
            return true;
        // The payroll files kept there are their owner's alone, as in every folder made for
        // them.
        if (::mkdirat(m_dir.get(), kReplaced, 0700) != 0 && errno != EEXIST)
            return failUpload(errno);
        // O_NOFOLLOW together with O_DIRECTORY refuses a link or a file that already had the name
        // when mkdirat reported EEXIST.
        m_replaced.reset(
            ::openat(m_dir.get(), kReplaced, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (m_replaced.valid())
            return true;
        m_result.code = errno;
        m_result.reason = "La carpeta " + Quoted((m_folder / kReplaced).string()) +
                          " no es una carpeta (es un enlace o un archivo): los archivos de la "
                          "interfaz no se entregaron y la carpeta pública conserva lo que tenía.";
        return false;
    }

    // Fills the intent without renaming anything. The key comes from the header, the last copy:
    // with "1_20240229" and session 8, the files of session 7 for that key are retired, while
    // those of "2_20240229" stay. If the header's name does not parse, only entries with exactly
    // the new names are retired.
    bool plan(DeliveryIntent& intent) {
        const auto own = ParseGeneratedName(m_copies.back().name);
        std::vector<std::string> earlier;
        for (const std::string& name : entries(m_dir.get())) {
            const auto other = ParseGeneratedName(name);
            const bool sameRun = std::any_of(m_copies.begin(), m_copies.end(),
                                             [&](const HiddenCopy& c) { return c.name == name; });
            const bool sameDate = own && other && other->companyAndDate == own->companyAndDate;
            struct stat info {};
            if ((sameRun || sameDate) &&
                ::fstatat(m_dir.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
                (S_ISREG(info.st_mode) || S_ISLNK(info.st_mode)))
                earlier.push_back(name);
        }
        // A folder under a new name would refuse it only half-way.
        for (const HiddenCopy& copy : m_copies) {
            struct stat info {};
            if (::fstatat(m_dir.get(), copy.name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
                S_ISDIR(info.st_mode))
                return failUpload(EISDIR);
        }
        // Headers leave first.
        std::stable_sort(earlier.begin(), earlier.end(), [](const auto& a, const auto& b) {
            // Only the prefix decides, so headers come before the rest and the stable sort keeps
            // the alphabetical order within each group.
            return a.rfind("SAPCAB", 0) == 0 && b.rfind("SAPCAB", 0) != 0;
        });
        if (!earlier.empty() && !openReplaced())
            return false;
        std::set<std::string> taken;
        for (const std::string& name : earlier)
            intent.retirements.push_back({name, retiredName(name, taken)});
        // Items arrive first, the header last.
        for (const HiddenCopy& copy : m_copies)
            intent.publications.push_back({copy.temporary, copy.name, copy.sha256});
        return true;
    }

    // Undoes the renames in reverse: the new header leaves before its items, and the earlier items
    // return before their header, so a header does not stand without its items on the way back.
    // The intent goes last, after the flush, so that a death during the undoing still leaves it
    // for the next delivery.
    bool takeBack(const std::vector<std::pair<std::string, std::string>>& retired,
                  const std::vector<std::string>& published, const std::string& intentName,
                  int code) {
        for (auto it = published.rbegin(); it != published.rend(); ++it) {
            ::unlinkat(m_dir.get(), it->c_str(), 0);
            m_published.erase(*it);
        }
        for (auto it = retired.rbegin(); it != retired.rend(); ++it)
            renameNoReplace(m_replaced.get(), it->second, m_dir.get(), it->first);
        syncFolder(m_dir.get());
        ::unlinkat(m_dir.get(), intentName.c_str(), 0);
        return failUpload(code);
    }

    // Returns false so that a failing step can store its error and give up in one statement.
    bool failUpload(int code) {
        m_result.code = code;
        m_result.reason = UploadFailure(m_folder, code);
        return false;
    }

    fs::path m_folder;
    PairDeliveryResult& m_result;
    const DeliveredRecorder& m_record;
    UniqueFd m_dir;
    UniqueFd m_replaced;
    std::vector<HiddenCopy> m_copies; ///< items first, then the header
    mode_t m_mode = 0600;
    // Final names of the copies already renamed into place, read by the destructor.
    std::set<std::string> m_published;
};

} // namespace

// Adds the closing slash only when it is missing, so "/srv/publica" and "/srv/publica/" give the
// same message.
std::string UploadFailure(const fs::path& folder, int code) {
    std::string path = folder.string();
    if (path.empty() || path.back() != '/')
        path += '/';
    return "Error al subir el archivo a " + Quoted(path) + ". " + SystemErrorText(code) + " (" +
           std::to_string(code) + ")";
}

// Trailing slashes are cut but a lone "/" is kept: "/srv/publica//" becomes "/srv/publica". The
// Delivery is a temporary, so its cleanup of hidden copies is over before the result is returned.
PairDeliveryResult DeliverPair(const fs::path& folder, const fs::path& header,
                               const fs::path& items, const PairDigests& expected,
                               const DeliveredRecorder& record) {
    PairDeliveryResult result;
    fs::path clean = folder;
    while (clean.string().size() > 1 && clean.string().back() == '/')
        clean = clean.string().substr(0, clean.string().size() - 1);
    Delivery(clean, result, record).run(header, items, expected);
    return result;
}

} // namespace qv::run
