/*
 * Checks one accounting document at a time, collects its faults as Spanish messages and divides it
 * into parts that respect the line limit. CheckDocument() goes through the records in order,
 * leaves out zero amounts, turns negative ones over to the other side and sums debits and credits
 * in cents. SplitDocument() works on that result and balances each part of a divided document with
 * a clearing line. Posting keys are classed by their number, and the record checks and the key
 * reversal share the same ranges.
 */
#include "generation/sap_document.h"

#include "base/text.h"
#include "core/utf8text.h"

#include <algorithm>
#include <charconv>

namespace qv::server {
namespace {

// One place in each part stays free for the clearing line: with a limit of 999, a part takes 998
// items.
constexpr size_t kItemsPerSplitPart = kMaxDocumentItems - 1;

// The whole trimmed text must be a number: "01" gives 1, while "4A", an empty key or a number too
// large for int gives nothing.
std::optional<int> keyNumber(const std::string& key) {
    const std::string_view text = Trimmed(key);
    int number = 0;
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), number);
    if (text.empty() || ec != std::errc() || ptr != text.data() + text.size())
        return std::nullopt;
    return number;
}

bool isIn(int number, int first, int last) {
    return number >= first && number <= last;
}

// Debit keys: customers 01-09, vendors 21-29, ledger 40, assets 70, material 80-89; their
// credit counterparts lie ten above (50 and 75 for ledger and assets).
bool isDebitDecade(int n) {
    return isIn(n, 1, 9) || isIn(n, 21, 29) || isIn(n, 80, 89);
}
bool isCreditDecade(int n) {
    return isIn(n, 11, 19) || isIn(n, 31, 39) || isIn(n, 90, 99);
}

// Holds for 0 to 99 only; the leading zero is kept, so 1 becomes "01".
std::string twoDigits(int number) {
    return std::string{static_cast<char>('0' + number / 10), static_cast<char>('0' + number % 10)};
}

// Text other than D or C, in either case, gives nothing, which callers must tell apart from
// credit.
std::optional<bool> isDebitNature(const std::string& nature) {
    const std::string_view text = Trimmed(nature);
    if (EqualsIgnoringCase(text, "D"))
        return true;
    if (EqualsIgnoringCase(text, "C"))
        return false;
    return std::nullopt;
}

bool startsWithAny(std::string_view account, const std::vector<std::string>& prefixes) {
    // A prefix longer than the account never matches, because substr stops at the account's end;
    // an empty prefix matches every account.
    return std::any_of(prefixes.begin(), prefixes.end(), [account](const std::string& prefix) {
        return account.substr(0, prefix.size()) == prefix;
    });
}

// The document and its date as every error line opens.
std::string documentLabel(const DocumentKey& key, const std::optional<CivilDateTime>& date) {
    return "Documento " + (key.badId.empty() ? std::to_string(key.id) : key.badId) + " del " +
           (date ? SpanishDate(*date) : std::string(Trimmed(key.storedDate)));
}

// Collects a document's error lines; the label is built only when a fault needs it.
class FaultList {
  public:
    // Keeps references, so the key, the date and the output vector must outlive the list.
    FaultList(const DocumentKey& key, const std::optional<CivilDateTime>& date,
              std::vector<std::string>& out)
        : m_key(key), m_date(date), m_out(out) {}

    void document(const std::string& text) { m_out.push_back(label() + ": " + text); }
    void line(size_t position, const std::string& text) {
        m_out.push_back(label() + ", línea " + std::to_string(position) + ": " + text);
    }

  private:
    const std::string& label() {
        // A finished label is never empty, so emptiness means it has not been built yet.
        if (m_label.empty())
            m_label = documentLabel(m_key, m_date);
        return m_label;
    }

    const DocumentKey& m_key;
    const std::optional<CivilDateTime>& m_date;
    std::vector<std::string>& m_out;
    std::string m_label;
};

// The faults of one record that do not depend on the rest of the document.
void checkCode(std::string_view code, const char* column, size_t position,
               const SapSettings& settings, FaultList& faults) {
    const std::string problem = CodeProblem(code, settings.encoding);
    if (!problem.empty())
        faults.line(position, std::string("la columna ") + column + " tiene " + problem + ".");
}

// Free texts are cleaned for the files, but bytes that are no text at all mean the record
// was damaged on its way: the document waits until it is mended.
void checkTexts(const SapRecord& r, size_t position, FaultList& faults) {
    // Account, cost centre and business unit are absent here because checkCode() examines them.
    const std::pair<const std::string*, const char*> texts[] = {
        {&r.conceptCode, "COD_CONC"}, {&r.recordType, "TIP_REGI"}, {&r.key, "CLA_CONT"},
        {&r.postingType, "TIP_CONT"}, {&r.labour, "TIP_MANO"},     {&r.thirdParty, "NIT_TERC"},
        {&r.nature, "NAT_TRAN"},      {&r.remark, "OBS_ERVA"}};
    for (const auto& [text, column] : texts) {
        if (!IsValidUtf8(*text))
            faults.line(position,
                        std::string("la columna ") + column + " tiene bytes que no son UTF-8.");
    }
}

void checkRecord(const SapRecord& r, size_t position, const SapSettings& settings,
                 FaultList& faults) {
    checkTexts(r, position, faults);
    checkCode(r.account, "COD_CUEN", position, settings, faults);
    checkCode(r.costCentre, "COD_CCOS", position, settings, faults);
    checkCode(r.businessUnit, "COD_UNEG", position, settings, faults);
    const auto keySide = IsDebitKey(r.key);
    const auto natureSide = isDebitNature(r.nature);
    // An unknown key or nature counts as a mismatch too: key 40 with nature C and key 60 with
    // nature D both give this fault.
    if (!keySide || !natureSide || *keySide != *natureSide)
        faults.line(position, "la clave " + std::string(Trimmed(r.key)) +
                                  " no corresponde a la naturaleza " +
                                  std::string(Trimmed(r.nature)) + ".");
    const std::string_view account = Trimmed(r.account);
    const auto accountLength = static_cast<size_t>(settings.accountLength);
    if (account.empty())
        faults.line(position, "la cuenta está vacía.");
    else if (CharacterCount(account) > accountLength)
        faults.line(position, "la cuenta " + std::string(account) + " tiene más de " +
                                  std::to_string(accountLength) + " caracteres.");
    const std::string_view costCentre = Trimmed(r.costCentre);
    // An empty account has its own fault above, so no cost centre is demanded for it.
    if (costCentre.empty() && !account.empty() && startsWithAny(account, settings.costPrefixes))
        faults.line(position, "la cuenta " + std::string(account) + " exige centro de costo.");
    else if (CharacterCount(costCentre) > kCostCentreLength)
        faults.line(position, "el centro de costo " + std::string(costCentre) + " tiene más de " +
                                  std::to_string(kCostCentreLength) + " caracteres.");
}

// False when the sum would overflow (only a document of many huge amounts gets there).
bool addToSide(CheckedDocument& out, bool debit, int64_t cents) {
    // The builtin stores the wrapped sum even on overflow, so after a false result the totals can
    // no longer be compared.
    int64_t& side = debit ? out.debits : out.credits;
    return !__builtin_add_overflow(side, cents, &side);
}

} // namespace

// Numbers outside the known ranges, such as 10, 20 or 60, give nothing rather than a side.
std::optional<bool> IsDebitKey(const std::string& key) {
    const auto n = keyNumber(key);
    if (!n)
        return std::nullopt;
    if (*n == 40 || *n == 70 || isDebitDecade(*n))
        return true;
    if (*n == 50 || *n == 75 || isCreditDecade(*n))
        return false;
    return std::nullopt;
}

// For a known key, applying it twice leads back to the same number: 40 to 50 to 40, or 01 to 11 to
// 01. Text that is no known key comes back unchanged, blanks included.
std::string ReversedKey(const std::string& key) {
    const auto n = keyNumber(key);
    if (!n)
        return key;
    switch (*n) {
    case 40:
        return "50";
    case 50:
        return "40";
    case 70:
        return "75";
    case 75:
        return "70";
    default:
        break;
    }
    if (isDebitDecade(*n))
        return twoDigits(*n + 10);
    if (isCreditDecade(*n))
        return twoDigits(*n - 10);
    return key;
}

std::string DocumentFault(const DocumentKey& key, const std::optional<CivilDateTime>& date,
                          const std::string& text) {
    return documentLabel(key, date) + ": " + text;
}

// Only the first recordCount records are read, so the vector may be longer but not shorter. The
// result is emptied first, which lets a caller reuse one CheckedDocument for many documents.
void CheckDocument(const DocumentKey& key, const std::optional<CivilDateTime>& date,
                   const std::vector<SapRecord>& records, size_t recordCount,
                   const SapSettings& settings, CheckedDocument& out) {
    out.faults.clear();
    out.items.clear();
    out.zeroRecords = 0;
    out.debits = out.credits = 0;
    // Line faults wait in a list of their own so that the faults of the whole document come first
    // in out.faults.
    std::vector<std::string> lineFaults;
    FaultList faults(key, date, lineFaults);
    bool sumsFit = true;
    bool amountsRead = true; // a line without an amount explains the imbalance it causes
    for (size_t i = 0; i < recordCount; ++i) {
        const SapRecord& r = records[i];
        const auto cents = r.amount ? CentsOf(*r.amount) : std::nullopt;
        if (!cents) {
            faults.line(i + 1, "el valor está vacío, no es un número o pasa del máximo.");
            amountsRead = false;
            continue;
        }
        // A zero amount yields no item and skips the record checks; it is only counted.
        if (*cents == 0) {
            ++out.zeroRecords;
            continue;
        }
        checkRecord(r, i + 1, settings, faults);
        // When the nature is unreadable, checkRecord() has already added a fault, and taking it as
        // debit only lets the loop go on.
        const bool debit = isDebitNature(r.nature).value_or(true);
        CheckedItem item{i, std::string(Trimmed(r.key)), debit, *cents};
        // Key 40, debit, -2500 cents becomes key 50, credit, 2500 cents, so the sums are built
        // from positive amounts. The item keeps the record's index from 0, while fault messages
        // count lines from 1.
        if (*cents < 0)
            item = {i, ReversedKey(item.key), !debit, -*cents};
        // The addition stands left of && so that it still runs after an earlier overflow.
        sumsFit = addToSide(out, item.debit, item.cents) && sumsFit;
        out.items.push_back(std::move(item));
    }
    FaultList documentFaults(key, date, out.faults);
    if (!key.badId.empty())
        documentFaults.document("el número de documento no es un número entero.");
    if (!date)
        documentFaults.document("la fecha del documento no es válida.");
    // Overflowed totals hold wrapped values, so the balance is compared only when both sums fit
    // and every amount could be read.
    if (!sumsFit)
        documentFaults.document("la suma de los valores pasa del máximo.");
    else if (amountsRead && out.debits != out.credits)
        documentFaults.document("no cuadra (débitos " + FormatCents(out.debits) + ", créditos " +
                                FormatCents(out.credits) + ", diferencia " +
                                FormatCents(out.debits > out.credits ? out.debits - out.credits
                                                                     : out.credits - out.debits) +
                                ").");
    // Splitting adds clearing lines, which need an account; shorter documents pass without one.
    if (out.items.size() > kMaxDocumentItems && settings.clearingAccount.empty())
        documentFaults.document("más de 999 líneas y no hay cuenta de compensación.");
    out.faults.insert(out.faults.end(), std::make_move_iterator(lineFaults.begin()),
                      std::make_move_iterator(lineFaults.end()));
}

std::vector<DocumentPart> SplitDocument(const CheckedDocument& document) {
    const size_t total = document.items.size();
    // A document within the limit, an empty one included, stays one part with the totals already
    // known and no clearing line.
    if (total <= kMaxDocumentItems)
        return {{0, total, std::nullopt, document.debits, document.credits}};
    std::vector<DocumentPart> parts;
    // With a limit of 999, 1,200 items give parts of 998 and 202.
    for (size_t first = 0; first < total; first += kItemsPerSplitPart) {
        DocumentPart part;
        part.firstItem = first;
        part.itemCount = std::min(kItemsPerSplitPart, total - first);
        for (size_t i = first; i < first + part.itemCount; ++i) {
            const CheckedItem& item = document.items[i];
            (item.debit ? part.debits : part.credits) += item.cents;
        }
        if (part.debits != part.credits) {
            // The clearing line goes on the smaller side: debits of 1,000 and credits of 700 get a
            // credit of 300. If the document balances and has two parts, the other one gets a
            // debit of 300, so the clearing lines cancel out.
            const bool debit = part.debits < part.credits;
            const int64_t difference =
                debit ? part.credits - part.debits : part.debits - part.credits;
            part.clearing = ClearingLine{debit, difference};
            (debit ? part.debits : part.credits) += difference;
        }
        parts.push_back(part);
    }
    return parts;
}

} // namespace qv::server
