#include "cli/file_delivery.h"

#include "core/atomicfile.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <regex>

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

// The files of earlier runs of the same company and date: another session's pair.
std::vector<fs::path> earlierPairs(const fs::path& folder, const std::string& name) {
    std::smatch own;
    if (!std::regex_match(name, own, kGenerated))
        return {};
    std::vector<fs::path> earlier;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
        const std::string other = entry.path().filename().string();
        std::smatch match;
        if (entry.is_regular_file() && std::regex_match(other, match, kGenerated) &&
            match[1] == own[1] && match[2] != own[2])
            earlier.push_back(entry.path());
    }
    return earlier;
}

} // namespace

std::vector<fs::path> DeliverPair(const fs::path& folder, const fs::path& header,
                                  const fs::path& items) {
    if (!fs::is_directory(folder))
        fail("No existe la carpeta de entrega", folder, "no es una carpeta");
    const auto headerCopy = copyUnderTemporaryName(header, folder);
    const auto itemCopy = copyUnderTemporaryName(items, folder);
    const std::vector<fs::path> earlier = earlierPairs(folder, header.filename().string());
    if (!earlier.empty()) {
        const fs::path replaced = folder / "Reemplazados";
        std::error_code ec;
        fs::create_directories(replaced, ec);
        if (ec)
            fail("No se puede crear la carpeta", replaced, ec.message());
        for (const fs::path& file : earlier) {
            fs::rename(file, replaced / file.filename(), ec);
            if (ec)
                fail("No se puede retirar el archivo", file, ec.message());
        }
        SyncFolder(replaced);
    }
    headerCopy->publish();
    try {
        itemCopy->publish();
    } catch (...) {
        headerCopy->unpublish();
        throw;
    }
    SyncFolder(folder);
    return {headerCopy->finalPath(), itemCopy->finalPath()};
}

} // namespace qv::server
