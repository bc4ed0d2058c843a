#pragma once

#include "core/timestamptext.h"
#include "generation/sap_settings.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qv::server {

/// @brief SAP takes at most this many items in one accounting document.
inline constexpr size_t kMaxDocumentItems = 999;

/// @brief One interface record as the generation reads it (texts as stored).
struct SapRecord {
    std::string conceptCode; ///< COD_CONC, written out
    std::string recordType;
    std::string key;     ///< CLA_CONT
    std::string account; ///< COD_CUEN
    std::string costCentre;
    std::string businessUnit;
    std::string postingType;
    std::string labour;
    std::string thirdParty;
    std::string remark;
    std::string nature;           ///< NAT_TRAN
    std::optional<double> amount; ///< empty when null or no number
};

/// @brief What groups records into a document: the document date and id.
struct DocumentKey {
    std::string storedDate; ///< the date of FEC_DOCU ("YYYY-MM-DD 00:00:00"), or its text
    int64_t id = 0;
    std::string badId; ///< IDE_DOCU as read when it is no whole number, else empty

    bool operator==(const DocumentKey&) const = default;
};

/// @brief A line that goes into the item file: its record, the posting key and side after a
/// negative amount was turned over, and the positive amount in hundredths.
struct CheckedItem {
    size_t record; ///< index into the document's records
    std::string key;
    bool debit = true;
    int64_t cents = 0;
};

/// @brief One document after the checks: the error lines that reject it (empty when it
/// passed) and the items it posts, zero amounts left out.
struct CheckedDocument {
    std::vector<std::string> faults;
    std::vector<CheckedItem> items;
    int zeroRecords = 0;
    int64_t debits = 0;
    int64_t credits = 0;
};

/// @brief Checks a document's records against the company's settings. Every fault gives one
/// Spanish error line naming the document, its date and, for a line, its position among the
/// document's records. `date` is the parsed FEC_DOCU (empty when it is no date).
void CheckDocument(const DocumentKey& key, const std::optional<CivilDateTime>& date,
                   const std::vector<SapRecord>& records, size_t recordCount,
                   const SapSettings& settings, CheckedDocument& out);

/// @brief The error line of a fault of the whole document, opened as CheckDocument opens
/// its lines ("Documento <id> del <date>: <text>").
std::string DocumentFault(const DocumentKey& key, const std::optional<CivilDateTime>& date,
                          const std::string& text);

/// @brief The line that balances a part of a split document.
struct ClearingLine {
    bool debit = true;
    int64_t cents = 0;
};

/// @brief A part of a document as it goes into the files: a run of its items, the balancing
/// line of a split (when the run does not balance by itself) and the sums with that line.
struct DocumentPart {
    size_t firstItem = 0;
    size_t itemCount = 0;
    std::optional<ClearingLine> clearing;
    int64_t debits = 0;
    int64_t credits = 0;

    size_t lineCount() const { return itemCount + (clearing ? 1 : 0); }
};

/// @brief Splits a checked document into parts of at most kMaxDocumentItems lines: one part
/// when it fits, else parts of 998 items each balanced by a clearing line.
std::vector<DocumentPart> SplitDocument(const CheckedDocument& document);

/// @brief The posting key of the other side (40 and 50, 70 and 75, customer, vendor and
/// material keys ten apart); the key itself when it has no counterpart.
std::string ReversedKey(const std::string& key);

/// @brief The side of a posting key: true debit, false credit, empty for an unknown key.
std::optional<bool> IsDebitKey(const std::string& key);

} // namespace qv::server
