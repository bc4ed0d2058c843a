#pragma once

#include "context/stored_outputs.h"
#include "core/atomicfile.h"
#include "generation/sap_document.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qv::server {

/// @brief What every line of a run's files shares: the company, the process date, the
/// run's session and the authorised SAP user.
struct SapRun {
    int company = 0;
    CivilDateTime processDate;
    int32_t session = 0;
    std::string sapUser;
};

/// @brief "SAPCAB_<company>_<yyyymmdd>_<session>.txt" and "SAPDET_..." of a run.
std::string HeaderFileName(const SapRun& run);
std::string ItemFileName(const SapRun& run);

/// @brief Writes the header file and the item file of a run, document by document, under
/// temporary names, keeping the SHA-256 of each; sync() puts them on disk, commit() gives
/// both their final names. Destroyed without a commit, it leaves no file behind. Not
/// thread-safe.
///
/// Both files are tab-separated with CR LF line ends, open with the line of field names
/// and hold one line per document part (header file) or per item (item file).
///
/// Given an `uploader`, the same bytes also go into the database as they are written
/// (StoredOutputWriter), for servers that share no folder.
class SapFileWriter {
  public:
    /// @throws ServerError (Internal, Spanish) when the folder takes no files.
    SapFileWriter(const std::filesystem::path& folder, const SapRun& run,
                  const SapSettings& settings, ChunkUploader* uploader = nullptr);
    ~SapFileWriter();
    SapFileWriter(const SapFileWriter&) = delete;
    SapFileWriter& operator=(const SapFileWriter&) = delete;

    /// @brief Appends a document that passed its checks, in `parts` (SplitDocument's).
    /// @throws FileError when writing fails.
    void write(const DocumentKey& key, const CivilDateTime& documentDate,
               const std::vector<SapRecord>& records, const CheckedDocument& document,
               const std::vector<DocumentPart>& parts);

    /// @brief Writes what is left and flushes both files to disk; their SHA-256 are known
    /// from then on. @throws FileError.
    void sync();

    /// @brief Renames both synced files to their final names, both or neither.
    /// @throws FileError.
    void commit();

    const std::filesystem::path& headerPath() const;
    const std::filesystem::path& itemPath() const;

    /// @brief The SHA-256 of each file (64 lower-case hexadecimal digits), after sync().
    const std::string& headerSha256() const;
    const std::string& itemSha256() const;

    /// @brief Where each file's bytes are in the database, after sync(); empty without a
    /// store.
    const std::optional<StoredContent>& headerStored() const;
    const std::optional<StoredContent>& itemStored() const;

  private:
    void writeHeader(const std::string& documentKey, const CivilDateTime& documentDate,
                     const DocumentPart& part);
    void writeItem(const std::string& documentKey, size_t position, const SapRecord& record,
                   const CheckedItem& item);
    void writeClearing(const std::string& documentKey, size_t position, int64_t documentId,
                       size_t partNumber, const ClearingLine& clearing);
    void field(std::string& out, std::string_view text, size_t maxCharacters);

    // A file of the run and the digest of the bytes handed to it.
    class HashedFile;

    SapRun m_run;
    SapSettings m_settings;
    std::filesystem::path m_folder;
    std::unique_ptr<HashedFile> m_header;
    std::unique_ptr<HashedFile> m_items;
    std::string m_headerTail; ///< the fields after BLDAT that every header line repeats
    std::string m_clearingAccount;
};

} // namespace qv::server
