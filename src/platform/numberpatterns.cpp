#include "numberpatterns.h"

#include "error.h"
#include "text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>
#include <vector>

namespace qv {
namespace {

// Significant digits FloatToStr keeps. The sum 0.1 + 0.2 has the shortest form 0.30000000000000004
// and comes out as 0.3.
constexpr int kGeneralPrecision = 15;
// Lowest power of ten FloatToStr still writes without an exponent: 0.00001 stays as it is,
// 0.000001 becomes 1E-6.
constexpr int kGeneralMinExponent = -5;
// Highest such power: 1e14 is written with all its 15 digits, 1e15 becomes 1E15.
constexpr int kGeneralMaxExponent = 14;

// ---------------------------------------------------------------------------------------------
// Decimal digits of a magnitude

/// The value 0.d1d2d3... x 10^exponent; `digits` has no leading and no trailing zeros and is
/// empty for zero.
struct DecimalDigits {
    std::string digits;
    int exponent = 0;

    bool isZero() const { return digits.empty(); }
};

void stripTrailingZeros(std::string& digits) {
    while (!digits.empty() && digits.back() == '0')
        digits.pop_back();
}

/// The shortest decimal text that reads back as `magnitude` (finite, not negative).
DecimalDigits shortestDigits(double magnitude) {
    // The shortest scientific form of a double has at most 17 digits plus point and exponent, so
    // 64 characters suffice and the error code needs no check.
    char buffer[64];
    const auto end =
        std::to_chars(buffer, buffer + sizeof buffer, magnitude, std::chars_format::scientific).ptr;
    DecimalDigits result;
    const char* p = buffer;
    for (; p != end && *p != 'e'; ++p) {
        if (*p != '.')
            result.digits += *p;
    }
    int exponent = 0;
    if (p != end) {
        ++p; // 'e'
        // std::from_chars accepts a minus but no plus; without this step the exponent of "1e+05"
        // would stay 0.
        if (p != end && *p == '+')
            ++p;
        std::from_chars(p, end, exponent);
    }
    stripTrailingZeros(result.digits);
    // The text has one digit before the point, DecimalDigits has none, hence the + 1: 1234.5 is
    // printed as 1.2345e+03 and becomes "12345" with 4. Zero loses its only digit above and gets
    // exponent 0.
    result.exponent = result.digits.empty() ? 0 : exponent + 1;
    return result;
}

/// Keeps the first `count` digits, halves away from zero.
DecimalDigits roundAt(DecimalDigits value, int count) {
    if (count >= static_cast<int>(value.digits.size()))
        return value;
    // A negative count means that the first digit lies more than one place below the last one
    // kept, so the value is under half a unit there: 0.004 at one decimal has count -1 and becomes
    // zero.
    if (count < 0)
        return {};
    const bool up = value.digits[static_cast<size_t>(count)] >= '5';
    value.digits.resize(static_cast<size_t>(count));
    if (up) {
        // The carry runs left through the nines. Rounding 9.96 ("996", exponent 1) to two digits
        // turns "99" into "00", a 1 goes in front and the exponent becomes 2, which is 10. With
        // count 0 the loop has nothing to do, and 0.6 becomes 1 by the same insertion.
        int i = count - 1;
        while (i >= 0 && value.digits[static_cast<size_t>(i)] == '9')
            value.digits[static_cast<size_t>(i--)] = '0';
        if (i >= 0) {
            ++value.digits[static_cast<size_t>(i)];
        } else {
            value.digits.insert(value.digits.begin(), '1');
            ++value.exponent;
        }
    }
    // Cutting or carrying can leave zeros at the end, and DecimalDigits must not have them; a
    // value left without digits must also have exponent 0.
    stripTrailingZeros(value.digits);
    if (value.digits.empty())
        value.exponent = 0;
    return value;
}

// The digits to keep are those before the point plus the decimals. For 1.005 at two decimals that
// is 1 + 2 = 3 of "1005", which gives 1.01 although the double itself lies slightly below 1.005.
DecimalDigits roundToDecimals(const DecimalDigits& value, int decimals) {
    return value.isZero() ? value : roundAt(value, value.exponent + decimals);
}

/// Digits before the decimal point, without leading zeros ("" for values below one).
std::string integerDigits(const DecimalDigits& value) {
    if (value.exponent <= 0)
        return {};
    std::string out = value.digits.substr(0, static_cast<size_t>(value.exponent));
    // Puts back the zeros that were stripped: 1200 is held as "12" with exponent 4.
    out.resize(static_cast<size_t>(value.exponent), '0');
    return out;
}

/// Digits after the decimal point, without trailing zeros.
std::string fractionDigits(const DecimalDigits& value) {
    if (value.isZero())
        return {};
    // The zeros between the point and the first digit are not stored, only implied by the
    // exponent: 0.05 is "5" with -1 and gives "05".
    if (value.exponent <= 0)
        return std::string(static_cast<size_t>(-value.exponent), '0') + value.digits;
    // All digits stand before the point; substr would throw for a start beyond the end.
    if (value.exponent >= static_cast<int>(value.digits.size()))
        return {};
    return value.digits.substr(static_cast<size_t>(value.exponent));
}

QString latin1(const std::string& ascii) {
    return QString::fromLatin1(ascii.data(), static_cast<qsizetype>(ascii.size()));
}

// NaN is tested first because it compares false with 0 and would otherwise read INF. These texts
// depend neither on the pattern nor on the settings.
QString nonFiniteText(double value) {
    if (std::isnan(value))
        return QStringLiteral("NAN");
    return value < 0 ? QStringLiteral("-INF") : QStringLiteral("INF");
}

// ---------------------------------------------------------------------------------------------
// Pattern sections

enum class TokenKind { Placeholder, DecimalPoint, Exponent, Literal };

// One piece of a section, in the order of writing. A comma yields no token, since it only switches
// grouping on for the whole section.
struct Token {
    TokenKind kind = TokenKind::Literal;
    QString text;            ///< Literal: the text; Exponent: the letter as written
    bool alwaysSign = false; ///< Exponent: "+" writes the sign also for positive exponents
    int exponentDigits = 0;  ///< Exponent: the least number of exponent digits
};

/// One section of a pattern, parsed: its tokens and what its placeholders ask for.
struct Section {
    std::vector<Token> tokens;
    int integerPlaceholders = 0;
    int fractionPlaceholders = 0;
    int firstIntegerZero = -1; ///< index of the first "0" among the integer placeholders
    int minIntegerDigits = 0;  ///< from the first "0" before the point on
    int minFractionDigits = 0; ///< up to the last "0" after the point
    bool grouping = false;
    bool scientific = false;
    bool empty = true;
};

bool isQuote(QChar c) {
    return c == QLatin1Char('"') || c == QLatin1Char('\'');
}
bool isPlaceholder(QChar c) {
    return c == QLatin1Char('0') || c == QLatin1Char('#');
}
bool isExponentLetter(QChar c) {
    return c == QLatin1Char('E') || c == QLatin1Char('e');
}
bool isExponentSign(QChar c) {
    return c == QLatin1Char('+') || c == QLatin1Char('-');
}

/// Index of the quote that closes the one at `start`, or the end of the text.
qsizetype closingQuote(const QString& text, qsizetype start) {
    // Only the same kind of quote closes, so an apostrophe can stand inside double quotes. For an
    // unclosed quote the callers take the rest of the text as quoted.
    const qsizetype close = text.indexOf(text.at(start), start + 1);
    return close < 0 ? text.size() : close;
}

/// The pattern split at ";" outside quotes; sections after the third are ignored.
std::vector<QString> splitSections(const QString& pattern) {
    std::vector<QString> sections;
    qsizetype begin = 0;
    for (qsizetype i = 0; i < pattern.size(); ++i) {
        if (isQuote(pattern.at(i))) {
            // Jumps to the closing quote, and the loop's own increment steps past it, so a
            // semicolon inside quotes does not split.
            i = closingQuote(pattern, i);
        } else if (pattern.at(i) == QLatin1Char(';')) {
            sections.push_back(pattern.mid(begin, i - begin));
            begin = i + 1;
        }
    }
    // Added even when it is empty, so there is at least one section and FormatFloat can take the
    // front one.
    sections.push_back(pattern.mid(begin));
    if (sections.size() > 3)
        sections.resize(3);
    return sections;
}

void appendLiteral(Section& section, const QString& text) {
    if (!section.tokens.empty() && section.tokens.back().kind == TokenKind::Literal)
        section.tokens.back().text += text;
    else
        section.tokens.push_back({TokenKind::Literal, text});
}

/// Length of an exponent ("E+00") starting at `i`, or 0 when no exponent starts there.
qsizetype exponentLength(const QString& text, qsizetype i) {
    // Without a sign after it the letter is ordinary text: in "0E0" the E is a literal and the
    // second 0 a placeholder. The zeros may be missing, so "E+" is an exponent of length 2.
    if (!isExponentLetter(text.at(i)) || i + 1 >= text.size() || !isExponentSign(text.at(i + 1)))
        return 0;
    qsizetype end = i + 2;
    while (end < text.size() && text.at(end) == QLatin1Char('0'))
        ++end;
    return end - i;
}

void addPlaceholder(Section& section, QChar c, bool afterPoint) {
    section.tokens.push_back({TokenKind::Placeholder, QString(c)});
    const bool zero = c == QLatin1Char('0');
    if (afterPoint) {
        ++section.fractionPlaceholders;
        // Each later "0" overwrites the count, so the last one decides: "0.0#" asks for at least
        // one decimal, "0.#0" for two.
        if (zero)
            section.minFractionDigits = section.fractionPlaceholders;
        return;
    }
    // Before the point the first "0" decides, because every placeholder to its right must then
    // show a digit. The index is taken before the counter moves on.
    if (zero && section.firstIntegerZero < 0)
        section.firstIntegerZero = section.integerPlaceholders;
    ++section.integerPlaceholders;
}

// The length covers the letter and the sign, so "E+00" with length 4 asks for at least two
// exponent digits.
void addExponent(Section& section, const QString& text, qsizetype i, qsizetype length) {
    section.scientific = true;
    section.tokens.push_back({TokenKind::Exponent, QString(text.at(i)),
                              text.at(i + 1) == QLatin1Char('+'), static_cast<int>(length - 2)});
}

// Everything after the exponent is literal text.
Section parseSection(const QString& text) {
    Section section;
    section.empty = text.isEmpty();
    bool afterPoint = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (isQuote(c)) {
            const qsizetype close = closingQuote(text, i);
            appendLiteral(section, text.mid(i + 1, close - i - 1));
            i = close;
        } else if (section.scientific) { // NOLINT(bugprone-branch-clone): past the exponent
            // every character is a literal, as the last branch's are
            appendLiteral(section, QString(c));
        } else if (const qsizetype length = exponentLength(text, i); length > 0) {
            addExponent(section, text, i, length);
            i += length - 1;
        } else if (isPlaceholder(c)) {
            addPlaceholder(section, c, afterPoint);
        } else if (c == QLatin1Char('.')) {
            if (!afterPoint)
                section.tokens.push_back({TokenKind::DecimalPoint, {}});
            afterPoint = true;
        } else if (c == QLatin1Char(',')) {
            section.grouping = section.grouping || !afterPoint;
        } else {
            appendLiteral(section, QString(c));
        }
    }
    if (section.firstIntegerZero >= 0)
        section.minIntegerDigits = section.integerPlaceholders - section.firstIntegerZero;
    return section;
}

// ---------------------------------------------------------------------------------------------
// Writing a section

/// The digits a section writes: integer and fraction parts as ASCII, and for scientific
/// sections the exponent.
struct DigitPlan {
    std::string integer;
    std::string fraction;
    int exponent = 0;
};

// Values below one have no integer digits, so only the zeros of the pattern bring the leading 0:
// 0.5 becomes 0.50 with "0.00" but .50 with "#.00".
DigitPlan planFixed(const Section& section, const DecimalDigits& magnitude) {
    const DecimalDigits rounded = roundToDecimals(magnitude, section.fractionPlaceholders);
    DigitPlan plan{integerDigits(rounded), fractionDigits(rounded), 0};
    const auto minInteger = static_cast<size_t>(section.minIntegerDigits);
    if (plan.integer.size() < minInteger)
        plan.integer.insert(0, minInteger - plan.integer.size(), '0');
    return plan;
}

DigitPlan planScientific(const Section& section, const DecimalDigits& magnitude) {
    DigitPlan plan;
    // Zero has no first digit to scale by, so it gets the required integer zeros and keeps
    // exponent 0.
    if (magnitude.isZero()) {
        plan.integer.assign(static_cast<size_t>(section.minIntegerDigits), '0');
        return plan;
    }
    const int integerCount = section.integerPlaceholders;
    // The number of placeholders fixes the significant digits. For 12345 and "0.00E+00" three are
    // kept, giving integer "1", fraction "23" and exponent 5 - 1 = 4, written 1.23E+04. A carry is
    // already in rounded.exponent: 9.996 becomes 1.00E+01.
    const DecimalDigits rounded = roundAt(magnitude, integerCount + section.fractionPlaceholders);
    plan.integer = rounded.digits.substr(0, static_cast<size_t>(integerCount));
    // Rounded digits carry no trailing zeros, so integer places may have to be filled up again: 10
    // with "00E+0" has only the digit "1".
    plan.integer.resize(static_cast<size_t>(integerCount), '0');
    if (rounded.digits.size() > static_cast<size_t>(integerCount))
        plan.fraction = rounded.digits.substr(static_cast<size_t>(integerCount));
    plan.exponent = rounded.exponent - integerCount;
    return plan;
}

DigitPlan planDigits(const Section& section, const DecimalDigits& magnitude) {
    DigitPlan plan =
        section.scientific ? planScientific(section, magnitude) : planFixed(section, magnitude);
    // Both plans deliver the fraction without trailing zeros; the ones the pattern demands are
    // added here.
    const auto minFraction = static_cast<size_t>(section.minFractionDigits);
    if (plan.fraction.size() < minFraction)
        plan.fraction.resize(minFraction, '0');
    return plan;
}

// Writes the tokens from left to right, counting placeholders to know which digit of the plan
// comes next. It keeps references only, so section, plan and settings must outlive it, and since
// text and counters build up, one object serves for one write.
class SectionWriter {
  public:
    SectionWriter(const Section& section, const DigitPlan& plan, const TFormatSettings& fs)
        : m_section(section), m_plan(plan), m_fs(fs) {}

    QString write(bool minus) {
        // The minus goes before the whole section, its leading literals included: -5 with "$0"
        // gives -$5.
        if (minus)
            m_out += QLatin1Char('-');
        for (const Token& token : m_section.tokens)
            writeToken(token);
        return m_out;
    }

  private:
    void writeToken(const Token& token) {
        switch (token.kind) {
        case TokenKind::Placeholder:
            m_afterPoint ? writeFractionPlaceholder() : writeIntegerPlaceholder();
            break;
        case TokenKind::DecimalPoint:
            writeDecimalPoint();
            break;
        case TokenKind::Exponent:
            writeExponent(token);
            break;
        case TokenKind::Literal:
            m_out += token.text;
            break;
        }
    }

    int integerLength() const { return static_cast<int>(m_plan.integer.size()); }

    void writeIntegerDigit(int index) {
        m_out += QLatin1Char(m_plan.integer[static_cast<size_t>(index)]);
        // A separator follows when the digits still to come are a multiple of three, so 1234567
        // gets one after the 1 and one after the 4. Zeros added by the plan count as well: 5 with
        // "0,000" gives 0,005 where the separator is a comma.
        const int remaining = integerLength() - 1 - index;
        if (m_section.grouping && !m_section.scientific && remaining > 0 && remaining % 3 == 0 &&
            !m_fs.ThousandSeparator.isNull())
            m_out += m_fs.ThousandSeparator;
    }

    // The first placeholder also takes the digits the pattern has no room for.
    void writeIntegerPlaceholder() {
        // Lines the digits up with the placeholders from the right. For 12345 and "##0" the first
        // index is 0 + 5 - 3 = 2, so the first placeholder writes digits 0 to 2 and the others one
        // each. For 7 the indexes are -2, -1 and 0, and only the last placeholder writes.
        const int index = m_integerPlaceholder + integerLength() - m_section.integerPlaceholders;
        const int from = m_integerPlaceholder == 0 ? 0 : index;
        for (int i = std::max(from, 0); i <= index; ++i)
            writeIntegerDigit(i);
        ++m_integerPlaceholder;
    }

    void writeDecimalPoint() {
        // With no integer placeholder nothing has written the integer digits yet, so they come out
        // here: 12.5 with ".00" gives 12.50.
        if (m_section.integerPlaceholders == 0) {
            for (int i = 0; i < integerLength(); ++i)
                writeIntegerDigit(i);
        }
        // Without fraction digits the separator is left out too: 3 with "0.##" gives just 3.
        if (!m_plan.fraction.empty())
            m_out += m_fs.DecimalSeparator;
        m_afterPoint = true;
    }

    void writeFractionPlaceholder() {
        // A "#" beyond the last digit writes nothing, but is still counted.
        if (m_fractionPlaceholder < static_cast<int>(m_plan.fraction.size()))
            m_out += QLatin1Char(m_plan.fraction[static_cast<size_t>(m_fractionPlaceholder)]);
        ++m_fractionPlaceholder;
    }

    void writeExponent(const Token& token) {
        m_out += token.text;
        if (m_plan.exponent < 0)
            m_out += QLatin1Char('-');
        else if (token.alwaysSign)
            m_out += QLatin1Char('+');
        const QString digits = QString::number(std::abs(m_plan.exponent));
        // Pads to the digits the pattern asks for, 4 with "E+00" giving +04. The lower bound of 0
        // covers exponents longer than that, which are written in full.
        m_out +=
            QString(std::max<qsizetype>(token.exponentDigits - digits.size(), 0), QLatin1Char('0'));
        m_out += digits;
    }

    const Section& m_section;
    const DigitPlan& m_plan;
    const TFormatSettings& m_fs;
    QString m_out;
    bool m_afterPoint = false;
    int m_integerPlaceholder = 0;
    int m_fractionPlaceholder = 0;
};

// A fixed section rounds to its decimals first, so 0.004 counts as zero under "0.00". A scientific
// one adapts its exponent to the value, so only a true zero does.
bool roundsToZero(const Section& section, const DecimalDigits& magnitude) {
    if (section.scientific)
        return magnitude.isZero();
    return roundToDecimals(magnitude, section.fractionPlaceholders).isZero();
}

QString writeSection(const Section& section, const DecimalDigits& magnitude, bool minus,
                     const TFormatSettings& fs) {
    const DigitPlan plan = planDigits(section, magnitude);
    return SectionWriter(section, plan, fs).write(minus);
}

// ---------------------------------------------------------------------------------------------
// Reading numbers

bool isAsciiDigit(QChar c) {
    // Limited to ASCII because appendDigits narrows each digit to a char; QChar::isDigit would
    // also accept digits of other scripts.
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

/// A number text rewritten in the C form ("-12.5e3"), with what decides overflow.
struct NumberText {
    std::string ascii;
    bool large = false; ///< the first significant digit stands at or above the units
};

qsizetype appendDigits(QStringView text, qsizetype i, std::string& out) {
    while (i < text.size() && isAsciiDigit(text.at(i)))
        out += static_cast<char>(text.at(i++).unicode());
    return i;
}

/// Position of the first significant digit relative to the decimal point (1 for the units),
/// for telling an overflow from an underflow; 0 when there is no such digit.
long long leadingPosition(const std::string& integer, const std::string& fraction,
                          long long exponent) {
    // Leading zeros do not count: "0012" gives 2, while 0.05 gives -1. The exponent shifts the
    // result, so 0.001e400 stands at -2 + 400 = 398.
    const auto firstInteger = integer.find_first_not_of('0');
    if (firstInteger != std::string::npos)
        return static_cast<long long>(integer.size() - firstInteger) + exponent;
    const auto firstFraction = fraction.find_first_not_of('0');
    if (firstFraction != std::string::npos)
        return -static_cast<long long>(firstFraction) + exponent;
    return 0;
}

long long saturatedExponent(const std::string& digits, bool negative) {
    long long value = 0;
    // Capped at every step, so an exponent of any length cannot overflow the arithmetic.
    for (char d : digits)
        value = std::min(value * 10 + (d - '0'), 1'000'000'000LL);
    return negative ? -value : value;
}

bool toNumberText(QStringView text, QChar decimalSeparator, NumberText& result) {
    std::string& out = result.ascii;
    qsizetype i = 0;
    if (i < text.size() && isExponentSign(text.at(i))) {
        // Only a minus is copied, since std::from_chars refuses a leading plus.
        if (text.at(i) == QLatin1Char('-'))
            out += '-';
        ++i;
    }
    std::string integer;
    std::string fraction;
    i = appendDigits(text, i, integer);
    if (i < text.size() && text.at(i) == decimalSeparator)
        i = appendDigits(text, i + 1, fraction);
    // Digits on one side of the separator are enough, but a lone sign or separator is no number.
    if (integer.empty() && fraction.empty())
        return false;
    // The C form gets a 0 before the point when the text starts with the separator, so ".5"
    // becomes "0.5".
    out += integer.empty() ? std::string("0") : integer;
    if (!fraction.empty())
        out += '.' + fraction;
    long long exponent = 0;
    if (i < text.size() && isExponentLetter(text.at(i))) {
        ++i;
        const bool negative = i < text.size() && text.at(i) == QLatin1Char('-');
        if (i < text.size() && isExponentSign(text.at(i)))
            ++i;
        std::string digits;
        i = appendDigits(text, i, digits);
        // An exponent letter must be followed by at least one digit, so "1E" and "1E+" fail.
        if (digits.empty())
            return false;
        out += (negative ? "e-" : "e") + digits;
        exponent = saturatedExponent(digits, negative);
    }
    result.large = leadingPosition(integer, fraction, exponent) > 0;
    // Anything left over makes the text invalid, thousand separators included.
    return i == text.size();
}

/// Reads the C form; a magnitude below the smallest double reads as zero, one above the
/// largest fails.
bool readNumberText(const NumberText& number, double& result) {
    const char* begin = number.ascii.data();
    const char* end = begin + number.ascii.size();
    double value = 0;
    const auto [ptr, ec] = std::from_chars(begin, end, value, std::chars_format::general);
    if (ptr != end)
        return false;
    // std::from_chars reports overflow and underflow with the same code and leaves the value
    // unset, so the position of the first digit decides: 1e400 fails, 1e-400 reads as zero and
    // keeps its sign.
    if (ec == std::errc::result_out_of_range) {
        if (number.large)
            return false;
        value = number.ascii.front() == '-' ? -0.0 : 0.0;
    } else if (ec != std::errc()) {
        return false;
    }
    result = value;
    return true;
}

// Accepts an optional sign and decimal digits, with no spaces around them. The caller's variable
// is written only on success.
template <typename Int> bool tryStrictInteger(const QString& text, Int& result) {
    if (text.isEmpty())
        return false;
    std::string ascii;
    qsizetype i = 0;
    if (isExponentSign(text.at(0))) {
        if (text.at(0) == QLatin1Char('-'))
            ascii += '-';
        i = 1;
    }
    // The second condition rejects a sign with no digits after it.
    if (appendDigits(text, i, ascii) != text.size() || i == text.size())
        return false;
    Int value = 0;
    const auto [ptr, ec] = std::from_chars(ascii.data(), ascii.data() + ascii.size(), value);
    // Digits that exceed the range of Int end here, such as 2147483648 for int32_t.
    if (ec != std::errc() || ptr != ascii.data() + ascii.size())
        return false;
    result = value;
    return true;
}

[[noreturn]] void throwNotAFloat(const QString& text) {
    throw Exception(QStringLiteral("'%1' no es un número válido").arg(text), ErrorKind::Conversion);
}

[[noreturn]] void throwNotAnInteger(const QString& text) {
    throw Exception(QStringLiteral("'%1' no es un número entero válido").arg(text),
                    ErrorKind::Conversion);
}

} // namespace

// ---------------------------------------------------------------------------------------------

QString FormatFloat(const QString& pattern, double value) {
    return FormatFloat(pattern, value, FormatSettings());
}

QString FormatFloat(const QString& pattern, double value, const TFormatSettings& fs) {
    if (!std::isfinite(value))
        return nonFiniteText(value);
    std::vector<Section> sections;
    for (const QString& text : splitSections(pattern))
        sections.push_back(parseSection(text));
    const Section& first = sections.front();
    // An empty first section means general format for every finite value, even when further
    // sections follow.
    if (first.empty)
        return FloatToStr(value, fs);

    const DecimalDigits magnitude = shortestDigits(std::fabs(value));
    // A missing section and an empty one are treated alike, and both fall back to the first. The
    // pointers stay valid because the vector no longer grows.
    const auto chosen = [&](size_t index) -> const Section* {
        return index < sections.size() && !sections[index].empty ? &sections[index] : nullptr;
    };
    // Tested before the sign and with the precision of the first section, so -0.004 with "0.00"
    // gives 0.00 without a minus.
    if (roundsToZero(first, magnitude)) {
        const Section* zero = chosen(2);
        return writeSection(zero ? *zero : first, magnitude, false, fs);
    }
    if (value < 0) {
        // The second section must show the sign itself: -1.5 with "0.00;(0.00)" gives (1.50).
        // Without such a section the first one is used with a minus in front.
        if (const Section* negative = chosen(1))
            return writeSection(*negative, magnitude, false, fs);
        return writeSection(first, magnitude, true, fs);
    }
    return writeSection(first, magnitude, false, fs);
}

QString FloatToStr(double value) {
    return FloatToStr(value, FormatSettings());
}

QString FloatToStr(double value, const TFormatSettings& fs) {
    if (!std::isfinite(value))
        return nonFiniteText(value);
    // Rounded before the notation is chosen, since a carry can raise the exponent:
    // 999999999999999.9 becomes 1E15.
    const DecimalDigits rounded = roundAt(shortestDigits(std::fabs(value)), kGeneralPrecision);
    // Returning here also keeps negative zero from getting a minus.
    if (rounded.isZero())
        return QStringLiteral("0");

    QString out;
    if (value < 0)
        out += QLatin1Char('-');
    // Converts from the 0.ddd form to the power of ten of the first digit, which is what the
    // limits and the written exponent refer to.
    const int exponent = rounded.exponent - 1;
    const bool scientific = exponent < kGeneralMinExponent || exponent > kGeneralMaxExponent;
    const std::string integer = scientific ? rounded.digits.substr(0, 1) : integerDigits(rounded);
    const std::string fraction = scientific ? rounded.digits.substr(1) : fractionDigits(rounded);
    out += integer.empty() ? QStringLiteral("0") : latin1(integer);
    if (!fraction.empty()) {
        out += fs.DecimalSeparator;
        out += latin1(fraction);
    }
    // The exponent has no plus sign and no padding: 1.5E20.
    if (scientific)
        out += QLatin1Char('E') + QString::number(exponent);
    return out;
}

double StrToFloat(const QString& text) {
    return StrToFloat(text, FormatSettings());
}

double StrToFloat(const QString& text, const TFormatSettings& fs) {
    double result = 0;
    if (!TryStrToFloat(text, result, fs))
        throwNotAFloat(text);
    return result;
}

bool TryStrToFloat(const QString& text, double& result) {
    return TryStrToFloat(text, result, FormatSettings());
}

bool TryStrToFloat(const QString& text, double& result, const TFormatSettings& fs) {
    NumberText number;
    // The number is read only after the whole text has proved well formed; on failure result keeps
    // its old value.
    return toNumberText(TrimControl(QStringView(text)), fs.DecimalSeparator, number) &&
           readNumberText(number, result);
}

int32_t StrToInt(const QString& text) {
    int32_t result = 0;
    if (!TryStrToInt(text, result))
        throwNotAnInteger(text);
    return result;
}

bool TryStrToInt(const QString& text, int32_t& result) {
    // The type of result selects the integer type and with it the accepted range.
    return tryStrictInteger(text, result);
}

int64_t StrToInt64(const QString& text) {
    int64_t result = 0;
    if (!TryStrToInt64(text, result))
        throwNotAnInteger(text);
    return result;
}

bool TryStrToInt64(const QString& text, int64_t& result) {
    return tryStrictInteger(text, result);
}

double RoundHalfEven(double value) {
    if (!std::isfinite(value))
        return value;
    // Rounding down makes the fraction lie from 0 up to 1 for negative values too, so one set of
    // comparisons serves both signs.
    const double below = std::floor(value);
    const double fraction = value - below;
    if (fraction < 0.5)
        return below;
    if (fraction > 0.5)
        return below + 1;
    // An exact half goes to the even neighbour: 2.5 gives 2, 3.5 gives 4, and -2.5 has the floor
    // -3 and gives -2. Comparing with 0 matters because std::fmod returns -1 for negative odd
    // numbers.
    return std::fmod(below, 2.0) == 0 ? below : below + 1;
}

} // namespace qv
