// The fields of the SAP files: whatever a text holds, a field written from it is clean text
// of the right length in the right encoding; a code found writable is written unchanged;
// amounts round to the nearest hundredth; dates follow their pattern.
#include "base/text.h"
#include "core/civildate.h"
#include "core/utf8text.h"
#include "fuzzsupport.h"
#include "generation/sap_format.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

using namespace qv;
using namespace qv::server;

namespace {

// Control characters, C0 and C1, as they appear in each encoding.
bool hasControl(std::string_view field, TextEncoding encoding) {
    for (size_t i = 0; i < field.size(); ++i) {
        const auto byte = static_cast<unsigned char>(field[i]);
        if (byte < 0x20 || byte == 0x7F)
            return true;
        // A C1 control is a single byte from 0x80 to 0x9F in Latin-1. The same bytes are ordinary
        // continuation bytes in UTF-8 ("É" is C3 89), so this test must stay tied to the encoding.
        if (encoding == TextEncoding::Latin1 && byte >= 0x80 && byte < 0xA0)
            return true;
        // UTF-8 writes U+0080 to U+009F as C2 80 to C2 9F, while C2 A0 and above are printable, so
        // the second byte decides. The length test keeps a C2 at the very end from reading past
        // the field.
        if (encoding == TextEncoding::Utf8 && byte == 0xC2 && i + 1 < field.size() &&
            static_cast<unsigned char>(field[i + 1]) < 0xA0)
            return true;
    }
    return false;
}

void checkFields(std::string_view text, TextEncoding encoding) {
    // The limits run from no room at all to a maximum that cuts nothing.
    for (const size_t max : {size_t{0}, size_t{1}, size_t{3}, size_t{12}, size_t{40},
                             std::numeric_limits<size_t>::max()}) {
        // The field is appended after a byte already present, and the checks look at what follows
        // that byte.
        std::string out = "|";
        AppendField(out, text, max, encoding);
        const std::string_view field = std::string_view(out).substr(1);
        fuzz::Check(!hasControl(field, encoding), "a field holds no control character", out);
        if (encoding == TextEncoding::Utf8) {
            // The limit counts characters, not bytes: "ñ" fits a limit of 1 although it takes two
            // bytes, so the byte size may exceed max here.
            fuzz::Check(IsValidUtf8(field), "a UTF-8 field is valid UTF-8", out);
            fuzz::Check(CharacterCount(field) <= max, "a field is cut to its characters", out);
        } else {
            fuzz::Check(field.size() <= max, "a Latin-1 field is cut to its characters", out);
        }
    }
    // An empty problem means the code can be written in this encoding; the checks below hold for
    // such codes alone.
    if (!CodeProblem(text, encoding).empty())
        return;
    const std::string_view code = Trimmed(text);
    std::string written;
    AppendField(written, code, std::numeric_limits<size_t>::max(), encoding);
    // UTF-8 output can be compared byte for byte. Latin-1 output cannot: "Ñ" is two bytes in the
    // text and one in the field, so the field's size is compared with the character count, and the
    // code must be writable in UTF-8 as well.
    if (encoding == TextEncoding::Utf8)
        fuzz::Check(written == code, "a writable code is written unchanged", written);
    else
        fuzz::Check(written.size() == CharacterCount(code) &&
                        CodeProblem(text, TextEncoding::Utf8).empty(),
                    "a writable code is written a byte a character", written);
}

void checkAmount(double amount) {
    const std::optional<int64_t> cents = CentsOf(amount);
    if (!cents) {
        fuzz::Check(!std::isfinite(amount) || std::fabs(amount) > 999999999999.99,
                    "only huge or non-finite amounts have no cents");
        return;
    }
    fuzz::Check(std::llabs(*cents) <= kMaxLineCents, "cents stay within the line's limit");
    const double hundredths = amount * 100;
    // Half a cent is the rounding itself; the relative term absorbs the error of computing amount
    // * 100 in a double. For 2.345 the product is about 234.5, and both 234 and 235 pass.
    fuzz::Check(std::fabs(static_cast<double>(*cents) - hundredths) <=
                    0.5 + 1e-9 * std::fabs(hundredths),
                "cents are the amount rounded to the hundredth", std::to_string(amount));
}

void checkCentsText(int64_t cents) {
    std::string text = FormatCents(cents);
    const bool negative = !text.empty() && text.front() == '-';
    fuzz::Check(negative == (cents < 0), "the sign of cents is written", text);
    const size_t point = text.find('.');
    // Exactly two characters must follow the point. This also guards the erase below, which would
    // throw without a point; a failed check does not return.
    fuzz::Check(point != std::string::npos && point + 3 == text.size(),
                "cents are written with two decimals", text);
    text.erase(point, 1);
    uint64_t magnitude = 0;
    const char* begin = text.data() + (negative ? 1 : 0);
    const auto [end, error] = std::from_chars(begin, text.data() + text.size(), magnitude);
    // Negating in unsigned arithmetic gives the magnitude of every int64_t, even the lowest, whose
    // magnitude no int64_t can hold. For -5 the subtraction wraps round to 5.
    const uint64_t expected = cents < 0 ? 0 - static_cast<uint64_t>(cents) : cents;
    fuzz::Check(error == std::errc() && end == text.data() + text.size() && magnitude == expected,
                "cents written read back", text);
}

void checkDates(std::string_view pattern, double oleDate) {
    if (!IsValidDatePattern(pattern))
        return;
    CivilDateTime dates[4];
    dates[0] = {1, 1, 1};
    dates[1] = {9999, 12, 31};
    dates[2] = {2024, 2, 29};
    // A number with no civil date falls back to the leap day, so the pattern is still tried on
    // four valid dates.
    dates[3] = CivilOfOleDate(oleDate).value_or(dates[2]);
    for (const CivilDateTime& date : dates) {
        const std::string text = FormatDate(date, pattern);
        fuzz::Check(text.size() == pattern.size(), "a date is as long as its pattern", text);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text = fuzz::Bytes(data, size);
    checkFields(text, TextEncoding::Utf8);
    checkFields(text, TextEncoding::Latin1);

    if (const auto encoding = EncodingOfName(text))
        fuzz::Check(EncodingOfName(NameOfEncoding(*encoding)) == encoding,
                    "an encoding's name names it");

    uint64_t bits = 0;
    // Up to eight input bytes become raw bits, read both as a double and as a count of cents. A
    // shorter input leaves the remaining bytes zero, so the same input gives the same values.
    std::memcpy(&bits, data, size < sizeof bits ? size : sizeof bits);
    double real = 0;
    std::memcpy(&real, &bits, sizeof real);
    checkAmount(real);
    double amount = 0;
    const std::string_view number = Trimmed(text);
    // A leading number is enough, since the end of the parse is not compared: "12.5abc" gives
    // 12.5. When parsing fails, amount stays 0 and the cents check below runs on zero.
    const auto parsed = std::from_chars(number.data(), number.data() + number.size(), amount);
    if (parsed.ec == std::errc())
        checkAmount(amount);
    checkCentsText(static_cast<int64_t>(bits));
    if (const auto cents = CentsOf(amount))
        checkCentsText(*cents);

    checkDates(text, real);
    return 0;
}
