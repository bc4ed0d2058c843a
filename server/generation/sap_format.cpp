/*
 * Converts amounts, dates and texts to the form they have in the files, and checks date patterns
 * and codes beforehand. The functions keep no state. Validating and formatting a date share one
 * tokenizer, and writing, checking and counting text share one UTF-8 decoder, so a check and the
 * later output read the same input alike. Output never fails on bad text: AppendField() replaces
 * what it cannot write, while CodeProblem() reports it.
 */
#include "generation/sap_format.h"

#include "base/text.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace qv::server {
namespace {

// Lies above 0x10FFFF, so no decoded character can equal it.
constexpr char32_t kInvalid = 0xFFFFFFFF;

// Continuation bytes have the form 10xxxxxx.
bool isContinuation(unsigned char byte) {
    return (byte & 0xC0) == 0x80;
}

// The code point that starts at `i`, advancing `i` past it; kInvalid (one byte consumed)
// for a malformed, overlong or surrogate sequence.
char32_t decodeNext(std::string_view text, size_t& i) {
    // Needs i < text.size(). The bytes C3 B3 give 0x03 << 6 | 0x33 = 0xF3, "ó".
    const auto lead = static_cast<unsigned char>(text[i]);
    if (lead < 0x80) {
        ++i;
        return lead;
    }
    size_t length = 0;
    char32_t point = 0;
    // The lowest code point that needs this length; a smaller result is an overlong form, such as
    // C0 80 for 0.
    char32_t smallest = 0;
    if ((lead & 0xE0) == 0xC0) {
        length = 2, point = lead & 0x1F, smallest = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, point = lead & 0x0F, smallest = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, point = lead & 0x07, smallest = 0x10000;
    } else {
        ++i;
        return kInvalid;
    }
    // The sequence is cut off by the end of the text. As in the other failures, only the lead byte
    // is consumed, so the bytes after it are decoded afresh.
    if (i + length > text.size()) {
        ++i;
        return kInvalid;
    }
    for (size_t k = 1; k < length; ++k) {
        const auto byte = static_cast<unsigned char>(text[i + k]);
        // C3 41 gives kInvalid and then "A": the letter after a broken lead byte is not lost.
        if (!isContinuation(byte)) {
            ++i;
            return kInvalid;
        }
        point = (point << 6) | (byte & 0x3F);
    }
    if (point < smallest || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) {
        ++i;
        return kInvalid;
    }
    i += length;
    return point;
}

// Expects a real code point; appendEncoded() has replaced kInvalid before it comes here.
void appendUtf8(std::string& out, char32_t point) {
    if (point < 0x80) {
        out += static_cast<char>(point);
    } else if (point < 0x800) {
        out += static_cast<char>(0xC0 | (point >> 6));
        out += static_cast<char>(0x80 | (point & 0x3F));
    } else if (point < 0x10000) {
        out += static_cast<char>(0xE0 | (point >> 12));
        out += static_cast<char>(0x80 | ((point >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (point & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (point >> 18));
        out += static_cast<char>(0x80 | ((point >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((point >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (point & 0x3F));
    }
}

bool isControl(char32_t point) { // C0, DEL, C1
    return point < 0x20 || point == 0x7F || (point >= 0x80 && point < 0xA0);
}

void appendEncoded(std::string& out, char32_t point, TextEncoding encoding) {
    // Each code point gives exactly one character, so the limit counted by the caller holds. Tabs
    // and line ends become spaces and cannot open a new column or line.
    if (point == kInvalid)
        point = '?';
    else if (isControl(point))
        point = ' ';
    // Latin-1 bytes equal the code points up to 0xFF: "ó" is written as F3, while "€" (U+20AC)
    // becomes '?'.
    if (encoding == TextEncoding::Latin1)
        out += static_cast<char>(point <= 0xFF ? point : U'?');
    else
        appendUtf8(out, point);
}

// True means one byte per character and nothing to replace, which lets the callers skip decoding.
// Empty text counts as plain.
bool isPlainAscii(std::string_view text) {
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte >= 0x7F)
            return false;
    }
    return true;
}

enum class DateToken { Year4, Year2, Month, Day, Separator, Invalid };

// The token that starts at `i`, advancing `i` past it.
DateToken nextDateToken(std::string_view pattern, size_t& i) {
    // Needs i < pattern.size(), since rest.front() is read when no token matches.
    const std::string_view rest = pattern.substr(i);
    auto startsWith = [&](std::string_view token) {
        return rest.size() >= token.size() &&
               EqualsIgnoringCase(rest.substr(0, token.size()), token);
    };
    // Tested before "yy", or a four-digit year would be read as two two-digit ones. Case does not
    // matter: "DD.MM.YYYY" works too.
    if (startsWith("yyyy"))
        return i += 4, DateToken::Year4;
    if (startsWith("yy"))
        return i += 2, DateToken::Year2;
    if (startsWith("mm"))
        return i += 2, DateToken::Month;
    if (startsWith("dd"))
        return i += 2, DateToken::Day;
    const char c = rest.front();
    ++i;
    return c == '.' || c == '-' || c == '/' || c == ' ' ? DateToken::Separator : DateToken::Invalid;
}

void appendNumber(std::string& out, int value, int digits) {
    char buffer[16];
    const bool negative = value < 0;
    // Negated as unsigned, because the lowest int has no positive counterpart. With width 4, -5
    // gives "-005".
    const auto magnitude =
        negative ? 0u - static_cast<unsigned>(value) : static_cast<unsigned>(value);
    char* end = std::to_chars(buffer, buffer + sizeof buffer, magnitude).ptr;
    const int written = static_cast<int>(end - buffer);
    if (negative)
        out += '-';
    // As printf's "%0*d": the sign counts in the width.
    out.append(static_cast<size_t>(std::max(0, digits - written - (negative ? 1 : 0))), '0');
    out.append(buffer, end);
}

} // namespace

std::optional<TextEncoding> EncodingOfName(std::string_view name) {
    for (const char* utf8 : {"UTF-8", "UTF8"}) {
        if (EqualsIgnoringCase(name, utf8))
            return TextEncoding::Utf8;
    }
    for (const char* latin1 : {"ISO-8859-1", "ISO8859-1", "LATIN1"}) {
        if (EqualsIgnoringCase(name, latin1))
            return TextEncoding::Latin1;
    }
    return std::nullopt;
}

// Gives a spelling that EncodingOfName() reads back to the same encoding.
const char* NameOfEncoding(TextEncoding encoding) {
    return encoding == TextEncoding::Latin1 ? "ISO-8859-1" : "UTF-8";
}

std::optional<int64_t> CentsOf(double amount) {
    if (!std::isfinite(amount))
        return std::nullopt;
    const double magnitude = std::fabs(amount);
    // These would round to zero anyway. Returning here also keeps the fixed notation short: 1e-300
    // would need some 300 characters, far more than the buffer has.
    if (magnitude < 0.001)
        return 0;
    // Checked before the digits are added up, so that the sum stays within int64_t.
    if (magnitude > static_cast<double>(kMaxLineCents) / 100)
        return std::nullopt;
    // The shortest decimal form is what the amount "is" to its users; round that.
    char buffer[64];
    // 1.005 is stored slightly below its value, and multiplying by 100 would round it to 100. Its
    // shortest form is "1.005", which gives 100 from the first digits and 101 after rounding.
    const auto written =
        std::to_chars(buffer, buffer + sizeof buffer, magnitude, std::chars_format::fixed);
    const std::string_view digits(buffer, static_cast<size_t>(written.ptr - buffer));
    const size_t point = digits.find('.');
    const std::string_view whole = digits.substr(0, point);
    const std::string_view fraction =
        point == std::string_view::npos ? std::string_view() : digits.substr(point + 1);
    int64_t cents = 0;
    for (const char c : whole)
        cents = cents * 10 + (c - '0');
    // Missing decimals count as 0: 12.5 gives 1250 and 3 gives 300.
    for (size_t k = 0; k < 2; ++k)
        cents = cents * 10 + (k < fraction.size() ? fraction[k] - '0' : 0);
    // The third decimal alone decides. The sign is put back at the end, so halves round away from
    // zero: -0.125 gives -13.
    if (fraction.size() > 2 && fraction[2] >= '5')
        ++cents;
    // Rounding up can pass the limit that the amount itself still kept.
    if (cents > kMaxLineCents)
        return std::nullopt;
    return amount < 0 ? -cents : cents;
}

std::string FormatCents(int64_t cents) {
    // The sign is written apart from the number, since -5 / 100 is 0 and would lose it: -5 gives
    // "-0.05".
    std::string text = cents < 0 ? "-" : "";
    // The unsigned subtraction also works for the lowest int64_t, which cannot be negated.
    const uint64_t magnitude = cents < 0 ? 0 - static_cast<uint64_t>(cents) : cents;
    text += std::to_string(magnitude / 100);
    text += '.';
    // Both decimals are always written: 123405 gives "1234.05".
    text += static_cast<char>('0' + magnitude % 100 / 10);
    text += static_cast<char>('0' + magnitude % 10);
    return text;
}

bool IsValidDatePattern(std::string_view pattern) {
    // Year, month and day must each appear, in whatever order. Separators are optional, so
    // "yyyymmdd" passes, while an empty pattern or another letter does not.
    bool year = false, month = false, day = false;
    for (size_t i = 0; i < pattern.size();) {
        switch (nextDateToken(pattern, i)) {
        case DateToken::Year4:
        case DateToken::Year2:
            year = true;
            break;
        case DateToken::Month:
            month = true;
            break;
        case DateToken::Day:
            day = true;
            break;
        case DateToken::Separator:
            break;
        case DateToken::Invalid:
            return false;
        }
    }
    return year && month && day;
}

std::string FormatDate(const CivilDateTime& date, std::string_view pattern) {
    std::string text;
    for (size_t i = 0; i < pattern.size();) {
        // nextDateToken() moves i on, so the start is kept to copy a separator or unknown
        // character as it stands. 7 March 2024 under "dd.mm.yy" gives "07.03.24".
        const size_t start = i;
        switch (nextDateToken(pattern, i)) {
        case DateToken::Year4:
            appendNumber(text, date.year, 4);
            break;
        case DateToken::Year2:
            appendNumber(text, date.year % 100, 2);
            break;
        case DateToken::Month:
            appendNumber(text, date.month, 2);
            break;
        case DateToken::Day:
            appendNumber(text, date.day, 2);
            break;
        case DateToken::Separator:
        case DateToken::Invalid:
            text += pattern[start];
            break;
        }
    }
    return text;
}

std::string SpanishDate(const CivilDateTime& date) {
    return FormatDate(date, "dd/mm/yyyy");
}

void AppendField(std::string& out, std::string_view utf8, size_t maxCharacters,
                 TextEncoding encoding) {
    // Trimmed before the limit applies, so blanks at the ends use up none of it.
    const std::string_view text = Trimmed(utf8);
    if (isPlainAscii(text)) {
        out.append(text.substr(0, maxCharacters));
        return;
    }
    // Into UTF-8 a well-formed character that is no control character stays as it is: runs
    // of them are copied whole, only the others are written one by one.
    const bool keepsBytes = encoding == TextEncoding::Utf8;
    // Counts characters, not bytes: a limit of 3 keeps "Peñ" of "Peña", four bytes in UTF-8.
    size_t characters = 0;
    size_t run = 0; // where the bytes not yet copied start
    size_t i = 0;
    while (i < text.size() && characters < maxCharacters) {
        const size_t start = i;
        const char32_t point = decodeNext(text, i);
        ++characters;
        if (keepsBytes && point != kInvalid && !isControl(point))
            continue;
        // Copies the run up to this character, writes its replacement or encoded form, and starts
        // the next run behind it. For "Peña", a tab and "X" in UTF-8, that is "Peña", then a
        // space; "X" is left for the last append.
        out.append(text.substr(run, start - run));
        appendEncoded(out, point, encoding);
        run = i;
    }
    // i stands behind the last character taken, so the cut never splits one. For Latin-1 nothing
    // is left here.
    out.append(text.substr(run, i - run));
}

// Looks for what AppendField() would replace, with the same trimming and decoding; an empty result
// means that it writes the characters unchanged, up to its limit. Only the first problem is
// reported.
std::string CodeProblem(std::string_view utf8, TextEncoding encoding) {
    const std::string_view text = Trimmed(utf8);
    if (isPlainAscii(text))
        return {};
    for (size_t i = 0; i < text.size();) {
        const char32_t point = decodeNext(text, i);
        // Must come before the Latin-1 test, since kInvalid is above 0xFF as well.
        if (point == kInvalid)
            return "bytes que no son UTF-8";
        if (isControl(point))
            return "un carácter de control";
        if (encoding == TextEncoding::Latin1 && point > 0xFF)
            return "un carácter que ISO-8859-1 no puede escribir";
    }
    return {};
}

// Counts as AppendField() does, a malformed byte being one character, but without trimming: blanks
// at the ends count here.
size_t CharacterCount(std::string_view utf8) {
    if (isPlainAscii(utf8))
        return utf8.size();
    size_t characters = 0;
    for (size_t i = 0; i < utf8.size(); ++characters)
        decodeNext(utf8, i);
    return characters;
}

} // namespace qv::server
