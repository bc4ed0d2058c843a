#include "cli/file_delivery.h"

#include "core/atomicfile.h"
#include "core/folderlock.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <memory>
#include <regex>
#include <sys/stat.h>
#include <utility>

namespace fs = std::filesystem;

namespace qv::server {
namespace {

const std::regex kGenerated(R"(^SAP(?:CAB|DET)_(\d+_\d{8})_(\d+)\.txt$)");

[[noreturn]] void fail(const std::string& what, const fs::path& path, const std::string& why) {
    throw FileError(what + " '" + path.string() + "': " + why);
}

std::unique_ptr<AtomicFile> copyUnderTemporaryName(const fs::path& source, const fs::path& folder) {
    std::ifstream in(source, std::ios::binary);
    if (!in)
        fail("No se puede leer el archivo", source, std::strerror(errno));
    auto copy = std::make_unique<AtomicFile>(folder / source.filename());
    char chunk[1 << 16];
    while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
        copy->buffer().append(chunk, static_cast<size_t>(in.gcount()));
        copy->writeIfFull();
    }
    if (in.bad())
        fail("No se puede leer el archivo", source, std::strerror(errno));
    copy->sync();
    return copy;
}

// The files of earlier runs of the same company and date (another session's pair), and a
// file under one of the new names.
std::vector<fs::path> filesToRetire(const fs::path& folder, const fs::path& header,
                                    const fs::path& items) {
    std::vector<fs::path> retired;
    std::smatch own;
    const std::string name = header.filename().string();
    if (std::regex_match(name, own, kGenerated)) {
        for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
            const std::string other = entry.path().filename().string();
            std::smatch match;
            if (entry.is_regular_file() && !entry.is_symlink() &&
                std::regex_match(other, match, kGenerated) && match[1] == own[1] &&
                match[2] != own[2])
                retired.push_back(entry.path());
        }
    }
    for (const fs::path& file : {folder / header.filename(), folder / items.filename()})
        if (fs::is_regular_file(fs::symlink_status(file)))
            retired.push_back(file);
    return retired;
}

// "SAPCAB_1_20240229_7.txt" modified at 10:15:00 on 29/02/2024 becomes
// "Reemplazados/SAPCAB_1_20240229_7_20240229-101500.txt"; a counter keeps two of the same
// second apart.
fs::path replacedName(const fs::path& replaced, const fs::path& file) {
    struct stat info {};
    std::tm local{};
    if (::stat(file.c_str(), &info) == 0)
        localtime_r(&info.st_mtime, &local);
    char mark[32];
    std::strftime(mark, sizeof mark, "%Y%m%d-%H%M%S", &local);
    const std::string base = file.stem().string() + "_" + mark;
    const std::string extension = file.extension().string();
    fs::path name = replaced / (base + extension);
    for (int n = 2; fs::exists(fs::symlink_status(name)); ++n)
        name = replaced / (base + "_" + std::to_string(n) + extension);
    return name;
}

// Moves files into "Reemplazados/" and back again unless kept.
class Retirement {
  public:
    explicit Retirement(fs::path folder) : m_replaced(std::move(folder) / "Reemplazados") {}
    ~Retirement() {
        if (m_kept)
            return;
        for (const auto& [from, to] : m_moved)
            std::rename(to.c_str(), from.c_str());
    }
    void retire(const fs::path& file) {
        // The payroll files kept there are their owner's alone, as in every folder made for
        // them.
        if (::mkdir(m_replaced.c_str(), 0700) != 0) {
            const int code = errno;
            std::error_code ec;
            if (code != EEXIST || !fs::is_directory(m_replaced, ec))
                fail("No se puede crear la carpeta", m_replaced, std::strerror(code));
        }
        const fs::path to = replacedName(m_replaced, file);
        if (std::rename(file.c_str(), to.c_str()) != 0) {
            if (errno == ENOENT) // gone meanwhile: nothing in the way any more
                return;
            fail("No se puede retirar el archivo", file, std::strerror(errno));
        }
        m_moved.emplace_back(file, to);
    }
    void keep() {
        m_kept = true;
        if (!m_moved.empty())
            SyncFolder(m_replaced);
    }

  private:
    fs::path m_replaced;
    std::vector<std::pair<fs::path, fs::path>> m_moved;
    bool m_kept = false;
};

// A delivery killed half-way leaves only its hidden temporary copies; the next one removes
// those an hour old or more (a delivery under way is far younger).
void removeLeftovers(const fs::path& folder) {
    static const std::regex leftover(R"(^\.SAP(CAB|DET)_.+\.[A-Za-z0-9]{6}$)");
    const auto limit = fs::file_time_type::clock::now() - std::chrono::hours(1);
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
        std::error_code ec;
        if (entry.is_regular_file(ec) &&
            std::regex_match(entry.path().filename().string(), leftover) &&
            entry.last_write_time(ec) < limit)
            fs::remove(entry.path(), ec);
    }
}

} // namespace

std::vector<fs::path> DeliverPair(const fs::path& folder, const fs::path& header,
                                  const fs::path& items) {
    if (!fs::is_directory(folder))
        fail("No existe la carpeta de entrega", folder, "no es una carpeta");
    removeLeftovers(folder);
    const auto headerCopy = copyUnderTemporaryName(header, folder);
    const auto itemCopy = copyUnderTemporaryName(items, folder);
    // The earlier pair and the new one change places with nothing slow in between; a
    // failure puts the earlier pair back. Deliveries into the folder (the form's too) take
    // turns, so that each sees the pairs the others left.
    const FolderLock turn(folder.string());
    Retirement retirement(folder);
    for (const fs::path& file : filesToRetire(folder, header, items))
        retirement.retire(file);
    headerCopy->publish();
    try {
        itemCopy->publish();
    } catch (...) {
        headerCopy->unpublish();
        throw;
    }
    retirement.keep();
    SyncFolder(folder);
    return {headerCopy->finalPath(), itemCopy->finalPath()};
}

} // namespace qv::server
