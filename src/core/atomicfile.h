#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

namespace qv {

/// @brief A file operation that failed; the message is Spanish and names the file and the
/// system's reason.
class FileError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

/// @brief A file written under a temporary name next to its final name and renamed over it
/// only once its bytes are on disk, so a failed or killed run never leaves a half file under
/// the final name. Destroyed before publish(), it removes the temporary file.
///
/// The temporary name is "." + final name + "." + random letters, readable by the owner
/// only; the file holds an exclusive flock while it is being written. Not thread-safe.
class AtomicFile {
  public:
    /// @throws FileError when the temporary file cannot be created.
    explicit AtomicFile(std::filesystem::path finalPath);
    ~AtomicFile();
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    /// @brief The bytes not yet written; append to it, then call writeIfFull().
    std::string& buffer() { return m_buffer; }

    /// @brief Writes the buffer out once it holds enough to be worth a system call.
    /// @throws FileError when writing fails.
    void writeIfFull() {
        if (m_buffer.size() >= kBufferBytes)
            writeBuffer();
    }

    /// @brief Writes what is left, flushes it to disk and closes the file.
    /// @throws FileError.
    void sync();

    /// @brief Renames the synced file over its final name. @throws FileError.
    void publish();

    /// @brief Removes the file from its final name again, when a file published with it
    /// could not be. Never throws.
    void unpublish() noexcept;

    const std::filesystem::path& finalPath() const { return m_final; }
    const std::filesystem::path& temporaryPath() const { return m_temporary; }

  private:
    static constexpr size_t kBufferBytes = 1 << 20;

    void writeBuffer();
    void closeFile() noexcept;
    [[noreturn]] void fail(const char* action) const;

    std::filesystem::path m_final;
    std::filesystem::path m_temporary;
    int m_fd = -1;
    bool m_published = false;
    std::string m_buffer;
};

/// @brief Flushes a folder's entries (the renames in it) to disk.
/// @throws FileError.
void SyncFolder(const std::filesystem::path& folder);

} // namespace qv
