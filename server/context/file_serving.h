#pragma once

#include "core/uniquefd.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qv::server {

/// @brief Bytes that follow a reply head as chunks, read a piece at a time.
class BlobSource {
  public:
    virtual ~BlobSource() = default;
    virtual uint64_t size() const = 0;
    /// @brief Reads up to `capacity` bytes; 0 at the end. @throws ServerError (Internal).
    virtual size_t read(char* buffer, size_t capacity) = 0;

    /// @brief The whole content (for small files sent inline). @throws ServerError (DataLoss
    /// when it ends before size(); what read() throws).
    std::string readAll();
};

/// @brief An open file under the output folder.
class ServedFile final : public BlobSource {
  public:
    ServedFile(int fd, uint64_t size) : m_fd(fd), m_size(size) {}
    ServedFile(const ServedFile&) = delete;
    ServedFile& operator=(const ServedFile&) = delete;

    uint64_t size() const override { return m_size; }
    size_t read(char* buffer, size_t capacity) override;

  private:
    UniqueFd m_fd;
    uint64_t m_size;
};

/// @brief The folder whose files "GetFile" may serve, and nothing outside it.
class OutputFolder {
  public:
    /// @brief Creates the folder (readable by its owner only) when missing.
    /// @throws ServerError (Internal) when it cannot be created.
    explicit OutputFolder(const std::filesystem::path& folder);

    const std::filesystem::path& root() const { return m_root; }

    /// @brief The outcome of a request: an open file, or the Spanish answer and, for the
    /// log, the reason.
    struct Opened {
        std::unique_ptr<ServedFile> file;
        std::string error;
        std::string reason;
        std::filesystem::path path; ///< the file's canonical path, when opened
    };

    /// @brief Opens `requested` (absolute, or relative to the folder) when, with every
    /// "..", "." and symbolic link resolved, it is a regular file under the folder.
    /// Errors: "Acceso denegado: <path>" for a text that names a place outside the folder
    /// as it stands; UnreachableFileText for anything the disk would have to tell (no such
    /// file, not a regular file, a link that points out).
    Opened open(std::string_view requested) const;

    /// @brief Removes the temporary files that interrupted runs left in the folder (hidden
    /// ".SAPCAB_..." / ".SAPDET_..." files with the six-letter suffix the generation gives
    /// them, and nothing else); returns their names.
    std::vector<std::string> removeLeftovers() const;

  private:
    std::filesystem::path m_root;
};

/// @brief The one answer for a file under the folder that a caller may not have, whatever
/// the reason (none there, not a regular file, a link pointing out, another's run), so that
/// the answer never tells whether a guessed file exists: "Archivo no encontrado: <name>".
std::string UnreachableFileText(std::string_view requested);

/// @brief True when `path` lies strictly under `root` (both already absolute and normal).
bool IsUnder(const std::filesystem::path& path, const std::filesystem::path& root);

} // namespace qv::server
