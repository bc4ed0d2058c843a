#pragma once

#include "core/atomicfile.h"
#include "generation/sap_document.h"

#include <cstdint>
#include <filesystem>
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
/// temporary names; commit() gives both their final names. Destroyed without a commit, it
/// leaves no file behind. Not thread-safe.
///
/// Both files are tab-separated with CR LF line ends, open with the line of field names
/// and hold one line per document part (header file) or per item (item file).
class SapFileWriter {
  public:
    /// @throws ServerError (Internal, Spanish) when the folder takes no files.
    SapFileWriter(const std::filesystem::path& folder, const SapRun& run,
                  const SapSettings& settings);

    /// @brief Appends a document that passed its checks, in its parts.
    /// @throws ServerError (Internal) when writing fails.
    void write(const DocumentKey& key, const CivilDateTime& documentDate,
               const std::vector<SapRecord>& records, const CheckedDocument& document);

    /// @brief Flushes both files to disk and renames them to their final names, both or
    /// neither. @throws ServerError (Internal).
    void commit();

    const std::filesystem::path& headerPath() const { return m_header.finalPath(); }
    const std::filesystem::path& itemPath() const { return m_items.finalPath(); }

    /// @brief Item lines written so far, clearing lines included.
    int64_t itemLines() const { return m_itemLines; }

  private:
    void writeHeader(const std::string& documentKey, const CivilDateTime& documentDate,
                     const DocumentPart& part);
    void writeItem(const std::string& documentKey, size_t position, const SapRecord& record,
                   const CheckedItem& item);
    void writeClearing(const std::string& documentKey, size_t position, int64_t documentId,
                       size_t partNumber, const ClearingLine& clearing);
    void field(std::string& out, std::string_view text, size_t maxCharacters);

    SapRun m_run;
    SapSettings m_settings;
    std::filesystem::path m_folder;
    AtomicFile m_header;
    AtomicFile m_items;
    std::string m_headerTail; ///< the fields after BLDAT that every header line repeats
    std::string m_clearingAccount;
    int64_t m_itemLines = 0;
};

} // namespace qv::server
