/*
 * Turns checked documents into the two tab-separated files of a run. The constructor puts the
 * field names into both buffers and prepares the texts that repeat, write() appends one header
 * line and the item lines of each part, and a HashedFile passes the new bytes to the digest, and
 * to the database if asked, before its file may empty the buffer. The calls go in the order
 * write(), sync(), commit(): the digests exist only after sync(), and the final names only after
 * commit().
 */
#include "generation/sap_files.h"

#include "run/sha256.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <memory>

namespace qv::server {

// The digest of a large run costs a small part of writing it.
class SapFileWriter::HashedFile {
  public:
    HashedFile(std::filesystem::path finalPath, ChunkUploader* uploader)
        : m_file(std::move(finalPath)) {
        // Without an uploader there is no store, and stored() stays empty.
        if (uploader)
            m_store = std::make_unique<StoredOutputWriter>(*uploader);
    }

    // Callers may only append: m_hashed is an offset into this buffer, and removing bytes would
    // make it point past new ones.
    std::string& buffer() { return m_file.buffer(); }
    const std::filesystem::path& finalPath() const { return m_file.finalPath(); }
    const std::string& sha256() const { return m_hex; }
    const std::optional<StoredContent>& stored() const { return m_stored; }

    // Hashing comes first because the file may empty its buffer here. If it did, the offset starts
    // again at 0; if 300 bytes stay, the next look begins at byte 300.
    void writeIfFull() {
        hashNew();
        m_file.writeIfFull();
        if (m_file.buffer().empty())
            m_hashed = 0;
    }

    // Takes in the bytes still in the buffer before the store and the file are closed off. Nothing
    // may be appended afterwards, as the digest is final.
    void sync() {
        hashNew();
        if (m_store)
            m_stored = m_store->finish();
        m_file.sync();
        try {
            m_hex = m_digest.hex();
        } catch (const std::exception& failure) {
            // Digest failures become FileError, the type the header promises for write() and
            // sync().
            throw FileError(failure.what());
        }
    }

    void publish() { m_file.publish(); }
    void unpublish() noexcept { m_file.unpublish(); }

  private:
    // The bytes appended to the buffer since the last look go into the digest, and into the
    // database when it keeps them.
    void hashNew() {
        const std::string& bytes = m_file.buffer();
        try {
            m_digest.update(bytes.data() + m_hashed, bytes.size() - m_hashed);
        } catch (const std::exception& failure) {
            throw FileError(failure.what());
        }
        if (m_store)
            m_store->append(std::string_view(bytes).substr(m_hashed));
        m_hashed = bytes.size();
    }

    AtomicFile m_file;
    std::unique_ptr<StoredOutputWriter> m_store;
    std::optional<StoredContent> m_stored;
    run::Sha256 m_digest;
    size_t m_hashed = 0; ///< bytes of the buffer already in the digest
    std::string m_hex;
};

namespace {

// For fields that are written uncut: a shortened account would be a different account.
constexpr size_t kWhole = std::numeric_limits<size_t>::max();

// The order must match writeHeader(), with the fields from BUDAT to USNAM coming from
// m_headerTail.
constexpr const char* kHeaderFields = "DOCKEY\tBUKRS\tBLDAT\tBUDAT\tBLART\tWAERS\tXBLNR\tBKTXT\t"
                                      "USNAM\tLINEAS\tDEBITOS\tCREDITOS\r\n";
// writeItem() and writeClearing() must both fill these 13 columns in this order.
constexpr const char* kItemFields = "DOCKEY\tBUZEI\tNEWBS\tNEWKO\tWRBTR\tKOSTL\tGSBER\tZUONR\t"
                                    "SGTXT\tCOD_CONC\tTIP_REGI\tTIP_CONT\tTIP_MANO\r\n";

// The date pattern is fixed and not taken from the settings, whose pattern may hold "/", which
// would break the path. Company 1, session 57 on 31 January 2024 gives "SAPCAB_1_20240131_57.txt".
std::string fileName(const char* kind, const SapRun& run) {
    return std::string(kind) + "_" + std::to_string(run.company) + "_" +
           FormatDate(run.processDate, "yyyymmdd") + "_" + std::to_string(run.session) + ".txt";
}

// At least `digits` digits, zeros in front.
std::string paddedNumber(size_t number, int digits) {
    // Room for the 20 digits of the largest 64-bit number, so the result needs no check. With 3
    // digits, 7 becomes "007" and 1234 stays whole.
    char buffer[24];
    char* end = std::to_chars(buffer, buffer + sizeof buffer, number).ptr;
    const auto written = static_cast<int>(end - buffer);
    std::string text(static_cast<size_t>(std::max(0, digits - written)), '0');
    text.append(buffer, end);
    return text;
}

// Company, document date, id and part: unique in a run, since documents are told apart by
// their date and id.
std::string documentKeyText(int company, const CivilDateTime& date, int64_t id, size_t part) {
    // Document 42 of company 1 on 31 January 2024 gives "1-20240131-42-01" for its first part.
    return std::to_string(company) + "-" + FormatDate(date, "yyyymmdd") + "-" + std::to_string(id) +
           "-" + paddedNumber(part, 2);
}

} // namespace

std::string HeaderFileName(const SapRun& run) {
    return fileName("SAPCAB", run);
}

std::string ItemFileName(const SapRun& run) {
    return fileName("SAPDET", run);
}

SapFileWriter::SapFileWriter(const std::filesystem::path& folder, const SapRun& run,
                             const SapSettings& settings, ChunkUploader* uploader)
    : m_run(run), m_settings(settings), m_folder(folder),
      m_header(std::make_unique<HashedFile>(folder / HeaderFileName(run), uploader)),
      m_items(std::make_unique<HashedFile>(folder / ItemFileName(run), uploader)) {
    m_header->buffer() += kHeaderFields;
    m_items->buffer() += kItemFields;
    const std::string processDate = FormatDate(run.processDate, settings.dateFormat);
    // The tail opens and closes with a tab, so writeHeader() adds none around it.
    std::string& tail = m_headerTail;
    tail += '\t';
    tail += processDate;
    tail += '\t';
    field(tail, settings.documentType, 2);
    tail += '\t';
    field(tail, settings.currency, 5);
    tail += '\t';
    field(tail, "NOM" + processDate, 16);
    tail += '\t';
    field(tail, "Nomina " + processDate, 25);
    tail += '\t';
    field(tail, run.sapUser, 12);
    tail += '\t';
    // Encoded once here; writeClearing() appends it as it is, since a second encoding would
    // misread ISO-8859-1 bytes as UTF-8.
    field(m_clearingAccount, settings.clearingAccount, kWhole);
}

// Defined here, where HashedFile is a complete type, as the unique_ptr members need.
SapFileWriter::~SapFileWriter() = default;

const std::filesystem::path& SapFileWriter::headerPath() const {
    return m_header->finalPath();
}

const std::filesystem::path& SapFileWriter::itemPath() const {
    return m_items->finalPath();
}

const std::string& SapFileWriter::headerSha256() const {
    return m_header->sha256();
}

const std::string& SapFileWriter::itemSha256() const {
    return m_items->sha256();
}

const std::optional<StoredContent>& SapFileWriter::headerStored() const {
    return m_header->stored();
}

const std::optional<StoredContent>& SapFileWriter::itemStored() const {
    return m_items->stored();
}

void SapFileWriter::field(std::string& out, std::string_view text, size_t maxCharacters) {
    AppendField(out, text, maxCharacters, m_settings.encoding);
}

void SapFileWriter::write(const DocumentKey& key, const CivilDateTime& documentDate,
                          const std::vector<SapRecord>& records, const CheckedDocument& document,
                          const std::vector<DocumentPart>& parts) {
    // Each part is a document of its own in the files, with its own key and positions from 1. With
    // 1500 items, the second part starts at items[998], written as position 1.
    for (size_t p = 0; p < parts.size(); ++p) {
        const DocumentPart& part = parts[p];
        const std::string documentKey = documentKeyText(m_run.company, documentDate, key.id, p + 1);
        writeHeader(documentKey, documentDate, part);
        for (size_t i = 0; i < part.itemCount; ++i) {
            const CheckedItem& item = document.items[part.firstItem + i];
            writeItem(documentKey, i + 1, records[item.record], item);
        }
        // The clearing line comes last: after 998 items it takes position 999, the limit.
        if (part.clearing)
            writeClearing(documentKey, part.itemCount + 1, key.id, p + 1, *part.clearing);
        // Looked at after each part, so a long split document does not pile up in memory; the
        // header gains just one line per part and can wait.
        m_items->writeIfFull();
    }
    m_header->writeIfFull();
}

void SapFileWriter::writeHeader(const std::string& documentKey, const CivilDateTime& documentDate,
                                const DocumentPart& part) {
    std::string& out = m_header->buffer();
    out += documentKey;
    out += '\t';
    field(out, m_settings.companyCode, 4);
    out += '\t';
    out += FormatDate(documentDate, m_settings.dateFormat);
    out += m_headerTail;
    // The line count and both sums include the clearing line, so they agree with the item file.
    out += std::to_string(part.lineCount());
    out += '\t';
    out += FormatCents(part.debits);
    out += '\t';
    out += FormatCents(part.credits);
    out += "\r\n";
}

void SapFileWriter::writeItem(const std::string& documentKey, size_t position, const SapRecord& r,
                              const CheckedItem& item) {
    std::string& out = m_items->buffer();
    out += documentKey;
    out += '\t';
    out += paddedNumber(position, 3);
    out += '\t';
    // The checked key, not the record's: a negative amount was turned over, which changes the key
    // and leaves the amount positive.
    field(out, item.key, 2);
    out += '\t';
    field(out, r.account, kWhole);
    out += '\t';
    out += FormatCents(item.cents);
    out += '\t';
    field(out, r.costCentre, kWhole);
    out += '\t';
    field(out, r.businessUnit, 4);
    out += '\t';
    field(out, r.thirdParty, 18);
    out += '\t';
    field(out, r.remark, 50);
    out += '\t';
    field(out, r.conceptCode, kWhole);
    out += '\t';
    field(out, r.recordType, kWhole);
    out += '\t';
    field(out, r.postingType, kWhole);
    out += '\t';
    field(out, r.labour, kWhole);
    out += "\r\n";
}

void SapFileWriter::writeClearing(const std::string& documentKey, size_t position,
                                  int64_t documentId, size_t partNumber,
                                  const ClearingLine& clearing) {
    std::string& out = m_items->buffer();
    out += documentKey;
    out += '\t';
    out += paddedNumber(position, 3);
    out += '\t';
    // The general debit and credit keys, which give the side of the amount.
    out += clearing.debit ? "40" : "50";
    out += '\t';
    out += m_clearingAccount;
    out += '\t';
    out += FormatCents(clearing.cents);
    // Ends the amount and leaves KOSTL, GSBER and ZUONR empty.
    out += "\t\t\t\t";
    // Goes through field() because the accented letter must follow the encoding of the file.
    field(out,
          "Compensación documento " + std::to_string(documentId) + " parte " +
              paddedNumber(partNumber, 2),
          50);
    out += "\t\t\t\t\r\n";
}

void SapFileWriter::sync() {
    m_header->sync();
    m_items->sync();
}

void SapFileWriter::commit() {
    // Outside the try: if this first rename fails, the item file has not been touched and there is
    // nothing to take back.
    m_header->publish();
    try {
        m_items->publish();
        // A rename is sure to survive a crash only once the folder itself is on disk, so a failure
        // here also takes both names back.
        SyncFolder(m_folder);
    } catch (...) {
        m_items->unpublish();
        m_header->unpublish();
        throw;
    }
}

} // namespace qv::server
