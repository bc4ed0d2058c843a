/*
 * Checks the writing of numbers by pattern, their short general text, the reading of numbers and
 * integers back from text, and rounding of halves to even. Most tests walk a table of named rows
 * and trace the row's name or text, so a failure shows which one broke. Expected texts are written
 * once for comma settings; swapSeparators() derives the text for point settings, so
 * commaSettings() and pointSettings() have to stay mirror images. Settings are passed explicitly,
 * except in the last test, which installs process settings and calls the overloads without a
 * settings argument.
 */
#include "platform/error.h"
#include "platform/formatsettings.h"
#include "platform/numberpatterns.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

using namespace qv;

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Starts from the neutral settings and sets both separators together, so that decimal and
// thousands marks cannot coincide and a result depends on nothing else chosen here.
TFormatSettings commaSettings() {
    TFormatSettings fs = TFormatSettings::Neutral();
    fs.DecimalSeparator = QLatin1Char(',');
    fs.ThousandSeparator = QLatin1Char('.');
    return fs;
}

// The mirror image of commaSettings(). A change to one needs the same change in the other, or the
// texts made by swapSeparators() no longer fit.
TFormatSettings pointSettings() {
    TFormatSettings fs = TFormatSettings::Neutral();
    fs.DecimalSeparator = QLatin1Char('.');
    fs.ThousandSeparator = QLatin1Char(',');
    return fs;
}

// The same text with "," and "." exchanged: a row written for comma settings read for point ones.
QString swapSeparators(const char* text) {
    QString out = QString::fromUtf8(text);
    // Each character is visited once, and the else branch keeps a comma that has just become a
    // point from being turned back: "1.234,50" becomes "1,234.50".
    for (QChar& c : out) {
        if (c == QLatin1Char(','))
            c = QLatin1Char('.');
        else if (c == QLatin1Char('.'))
            c = QLatin1Char(',');
    }
    return out;
}

struct FormatRow {
    const char* name;
    // Here "." marks the decimals and "," asks for grouping whatever the settings are; the
    // settings decide which characters get written. A 0 forces a digit and a # allows one, and
    // from the first 0 on each integer position is filled, so "#0#" writes 5 as "05".
    const char* pattern;
    // May also be NaN or an infinity, which are written as NAN, INF or -INF without regard to the
    // pattern's digits.
    double value;
    const char* expected; ///< with decimal "," and thousands "."
};

// Rows without literal "," or "." so that they hold for both separator settings.
TEST(FormatFloat, DigitsRoundingAndGroupingUnderBothSeparatorSettings) {
    // Rounding works on the shortest decimal text, not on the binary value. The double for 1.005
    // lies slightly below it, so binary rounding to two decimals would give 1,00, while the text
    // "1.005" gives 1,01. Halves go away from zero, so -2.5 becomes -3. The minus is decided after
    // rounding: -0.4 under "0" is written "0". Padding comes before grouping, which is why 5 under
    // "0,000" becomes "0.005", a thousands separator and not a decimal one.
    const FormatRow rows[] = {
        {"grouped millions, half rounds up", "#,##0.00", 1234567.125, "1.234.567,13"},
        {"00# pads 7", "00#", 7, "007"},
        {"00# pads 42", "00#", 42, "042"},
        {"00# pads 0", "00#", 0, "000"},
        {"00# keeps extra digits", "00#", 12345, "12345"},
        {"zero with decimals", "0.00", 0, "0,00"},
        {"hash alone writes nothing for 0", "#", 0, ""},
        {"hashes with point write nothing for 0", "#.##", 0, ""},
        {"1.005 rounds on its shortest text", "0.00", 1.005, "1,01"},
        {"2.675 rounds on its shortest text", "0.00", 2.675, "2,68"},
        {"half away from zero", "0", 2.5, "3"},
        {"half of one", "0", 0.5, "1"},
        {"negative half away from zero", "0", -2.5, "-3"},
        {"carry into the integer part", "0.00", 9.995, "10,00"},
        {"below half a unit of the last decimal", "0.00", 0.004, "0,00"},
        {"digit from the first 0 on", "#0#", 5, "05"},
        {"decimals up to the last 0", "0.#0", 1.5, "1,50"},
        {"optional decimals dropped", "0.##", 5, "5"},
        {"optional decimals kept", "0.##", 5.1, "5,1"},
        {"no integer digit before the point", "#.##", 0.5, ",5"},
        {"integer digits with no integer placeholder", ".00", 12.5, "12,50"},
        {"small number, grouping asked", "#,##0", 5, "5"},
        {"three digits, no separator", "#,##0", 999, "999"},
        {"first separator", "#,##0", 1000, "1.000"},
        {"large number grouped", "#,##0", 1234567890123.0, "1.234.567.890.123"},
        {"padded zeros are grouped", "0,000", 5, "0.005"},
        {"negative grouped", "#,##0.00", -1234.5, "-1.234,50"},
        {"integer digits beyond the pattern", "0", 1e20, "100000000000000000000"},
        {"comma after the point is no grouping", "0.0,0", 1234.5, "1234,50"},
        {"second point is not written", "0.0.0", 1.25, "1,25"},
        {"negative rounding to zero has no minus", "0", -0.4, "0"},
        {"negative rounding to zero with decimals", "0.00", -0.001, "0,00"},
        {"negative zero", "0.0", -0.0, "0,0"},
        {"hash on a negative rounding to zero", "#", -0.4, ""},
        {"scientific", "0.00E+00", 12345, "1,23E+04"},
        {"scientific, negative exponent", "0.00E+00", 0.00012345, "1,23E-04"},
        {"E- has no plus", "0.00E-00", 12345, "1,23E04"},
        {"E- writes minus", "0.00E-00", 0.012, "1,20E-02"},
        {"lower-case exponent, carry", "0.0e+0", 9.96, "1,0e+1"},
        {"scientific optional decimals", "0.##E+00", 1, "1E+00"},
        {"scientific zero", "0.00E+00", 0, "0,00E+00"},
        {"scientific negative", "0.00E+00", -12345, "-1,23E+04"},
        {"two integer digits in the mantissa", "00.0E+0", 12345, "12,3E+3"},
        {"exponent wider than its zeros", "0.00E+0", 1e-300, "1,00E-300"},
        {"scientific ignores grouping", "#,##0.0E+0", 12345, "1234,5E+1"},
        {"NaN", "0.00", kNaN, "NAN"},
        {"infinity", "0.00", kInf, "INF"},
        {"negative infinity", "#,##0", -kInf, "-INF"},
    };
    // In the scientific rows the integer placeholders fix how many digits stand before the point:
    // 12345 under "00.0E+0" is 12.345 times 10^3 and becomes "12,3E+3". Grouping is ignored there,
    // but its placeholders still count, so "#,##0.0E+0" gives "1234,5E+1". A carry moves the
    // exponent: 9.96 under "0.0e+0" rounds to 10.0 and is written "1,0e+1".
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        const QString pattern = QString::fromLatin1(r.pattern);
        EXPECT_EQ(FormatFloat(pattern, r.value, commaSettings()), QString::fromUtf8(r.expected));
        EXPECT_EQ(FormatFloat(pattern, r.value, pointSettings()), swapSeparators(r.expected));
    }
}

// Runs under comma settings alone, because some rows hold a literal "." or "," that must come out
// unchanged and that swapSeparators() would exchange.
TEST(FormatFloat, LiteralsAreWrittenInPlace) {
    // Digits fill the placeholders from the right and literals keep their place between them, so
    // 1234 under "00-00" gives "12-34". The minus goes before the whole text, ahead of a leading
    // literal. In "0'.5" the open quote makes ".5" literal, hence a point in the result despite
    // the comma settings. E starts an exponent when a sign follows it; in "0E" it is a plain
    // letter.
    const FormatRow rows[] = {
        {"double-quoted prefix", "\"$ \"#,##0.00", 1234.5, "$ 1.234,50"},
        {"single-quoted suffix", "0 'kg'", 3, "3 kg"},
        {"quoted pattern characters", "'0#.,E+0'0", 7, "0#.,E+07"},
        {"quoted semicolon does not split", "0' a;b'", -3, "-3 a;b"},
        {"unclosed quote runs to the end", "0'.5", 3, "3.5"},
        {"plain characters among digits", "00-00", 1234, "12-34"},
        {"parentheses and percent", "(0%)", 5, "(5%)"},
        {"minus before the literals", "'x'0", -5, "-x5"},
        {"text after the exponent", "0E+0 0#", 5, "5E+0 0#"},
        {"E without sign is a letter", "0E", 5, "5E"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(FormatFloat(QString::fromUtf8(r.pattern), r.value, commaSettings()),
                  QString::fromUtf8(r.expected));
    }
}

// Sections are split at semicolons outside quotes and stand for positive, negative and zero, in
// that order.
TEST(FormatFloat, SectionsForPositiveNegativeAndZero) {
    // The value is first rounded at the first section's decimals, and that result picks the
    // section. With "0;0.00", -0.4 rounds to 0 and is written "0" by the first section, though the
    // second could have shown 0,40. A negative section writes no minus of its own accord, so its
    // pattern has to show the sign, as "(0.00)" does. An empty negative section falls back to the
    // first one and keeps the minus: -5 gives "-5,00". An empty first section gives the same
    // general form as an empty pattern.
    const FormatRow rows[] = {
        {"positive", "0.00;(0.00);cero", 5, "5,00"},
        {"negative without minus", "0.00;(0.00);cero", -5, "(5,00)"},
        {"zero", "0.00;(0.00);cero", 0, "cero"},
        {"positive rounding to zero", "0.00;(0.00);cero", 0.001, "cero"},
        {"negative rounding to zero", "0.00;(0.00);cero", -0.001, "cero"},
        {"empty negative section falls back with minus", "0.00;;cero", -5, "-5,00"},
        {"empty zero section falls back", "0.00;(0.00);", 0, "0,00"},
        {"two sections, negative rounding to zero", "0.00;(0.00)", -0.001, "0,00"},
        {"zero judged at the first section's decimals", "0;0.00", -0.4, "0"},
        {"negative section's own decimals", "0;0.00", -1.5, "1,50"},
        {"literal-only negative section", "0.00;'neg'", -3, "neg"},
        {"fourth section ignored", "0;(0);z;w", -1, "(1)"},
        {"fourth section ignored for zero", "0;(0);z;w", 0, "z"},
        {"empty pattern gives the general form", "", -1234.5, "-1234,5"},
        {"empty first section gives the general form", ";(0)", 0.25, "0,25"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(FormatFloat(QString::fromUtf8(r.pattern), r.value, commaSettings()),
                  QString::fromUtf8(r.expected));
    }
}

struct GeneralRow {
    const char* name;
    double value;
    const char* expected; ///< with decimal ","
};

TEST(FloatToStr, ShortestTextWithFifteenDigitsUnderBothSeparatorSettings) {
    // Values are cut to fifteen significant digits, which hides binary noise: 0.1 + 0.2 is held as
    // 0.30000000000000004 and written "0,3". Exponents from -5 to 14 give fixed notation, others
    // scientific. The choice follows the rounding: 999999999999999.9 becomes 1000000000000000 at
    // fifteen digits, has exponent 15 and is written "1E15". Negative zero loses its sign here.
    const GeneralRow rows[] = {
        {"a tenth", 0.1, "0,1"},
        {"plain decimals", 1234.5, "1234,5"},
        {"integer", 100, "100"},
        {"zero", 0, "0"},
        {"negative zero", -0.0, "0"},
        {"negative fraction", -0.5, "-0,5"},
        {"sum with binary noise", 0.1 + 0.2, "0,3"},
        {"fifteen digits of two thirds", 2.0 / 3.0, "0,666666666666667"},
        {"exponent -4 stays fixed", 0.0001, "0,0001"},
        {"exponent -5 stays fixed", 0.00001, "0,00001"},
        {"five hundred-thousandths stay fixed", 0.00005, "0,00005"},
        {"exponent -6 is scientific", 0.000001, "1E-6"},
        {"small with decimals", 1.5e-7, "1,5E-7"},
        {"fifteen integer digits stay fixed", 999999999999999.0, "999999999999999"},
        {"exponent 15 is scientific", 1e15, "1E15"},
        {"rounding to fifteen digits moves the exponent", 999999999999999.9, "1E15"},
        {"large", 1e20, "1E20"},
        {"large rounded to fifteen digits", 123456789012345680000.0, "1,23456789012346E20"},
        {"negative large", -1.5e300, "-1,5E300"},
        {"NaN", kNaN, "NAN"},
        {"infinity", kInf, "INF"},
        {"negative infinity", -kInf, "-INF"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(FloatToStr(r.value, commaSettings()), QString::fromUtf8(r.expected));
        EXPECT_EQ(FloatToStr(r.value, pointSettings()), swapSeparators(r.expected));
    }
}

struct ReadRow {
    const char* name;
    const char* text; ///< with decimal ","
    double expected;
};

TEST(StrToFloat, ReadsNumbersUnderBothSeparatorSettings) {
    // Blanks and control characters around the number are skipped, and digits may be absent on one
    // side of the separator. A value too small for a double reads as 0 and counts as success,
    // whereas one too large, such as 1e400, is refused in the next test.
    const ReadRow rows[] = {
        {"decimal", "1,5", 1.5},
        {"a tenth exactly", "0,1", 0.1},
        {"blanks and minus", "  -1,5  ", -1.5},
        {"control characters and plus", "\t+2,25\r\n", 2.25},
        {"leading separator", ",5", 0.5},
        {"trailing separator", "5,", 5},
        {"integer", "42", 42},
        {"exponent", "1E3", 1000},
        {"lower-case exponent with sign", "1,5e-2", 0.015},
        {"exponent with plus", "2e+2", 200},
        {"many digits", "123456789012345678", 123456789012345678.0},
        {"below the smallest double reads as zero", "1e-400", 0},
        {"zero mantissa with huge exponent", "0e99999", 0},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        // EXPECT_EQ compares doubles bit-exactly apart from the sign of zero, so the reader has to
        // reach the very double the compiler makes from the literal.
        EXPECT_EQ(StrToFloat(QString::fromUtf8(r.text), commaSettings()), r.expected);
        EXPECT_EQ(StrToFloat(swapSeparators(r.text), pointSettings()), r.expected);
    }
    // -0.0 == 0.0 holds, so a plain comparison would miss a lost sign; the sign bit has to be
    // looked at.
    EXPECT_TRUE(std::signbit(StrToFloat(QStringLiteral("-0"), commaSettings())));
}

TEST(StrToFloat, RejectsAnythingElseUnderBothSeparatorSettings) {
    // Thousands separators are refused even where they stand correctly, as in "1.234,5". A lone
    // "1.5" fails under comma settings, and its swapped form "1,5" fails under point settings. The
    // last entry is a non-ASCII digit in UTF-8.
    const char* texts[] = {"abc",   "",      "   ", ",",   "-",     "+,",      "1.5", "1.234,5",
                           "1,2,3", "1e",    "e5",  "1e+", "1e1,5", "--1",     "+-1", "1 5",
                           "0x10",  "1e400", "inf", "nan", "5%",    "\xd9\xa1"};
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        // Starts at a value that neither call should touch; the check after both calls proves that
        // a failed read leaves the caller's variable alone.
        double result = 7;
        EXPECT_FALSE(TryStrToFloat(QString::fromUtf8(text), result, commaSettings()));
        EXPECT_FALSE(TryStrToFloat(swapSeparators(text), result, pointSettings()));
        EXPECT_EQ(result, 7);
    }
}

TEST(StrToFloat, FailureNamesTheText) {
    try {
        StrToFloat(QStringLiteral("abc"), commaSettings());
        // Reached when nothing was thrown. Without it the test would pass silently, as the checks
        // sit in the catch block.
        ADD_FAILURE() << "no error";
    } catch (const Exception& e) {
        EXPECT_EQ(e.kind(), ErrorKind::Conversion);
        EXPECT_EQ(e.message(), QStringLiteral("'abc' no es un número válido"));
    }
}

TEST(StrToInt, StrictDecimalIntegers) {
    struct Row {
        const char* text;
        bool valid32;
        bool valid64;
        // Compared when one of the flags is true; in rows refused by both widths the 0 is a
        // filler.
        int64_t expected;
    };
    // The limits are tested on both sides: 2147483647 fits 32 bits, 2147483648 fits 64 bits alone,
    // and 9223372036854775808 fits neither. Blanks are refused here, unlike in StrToFloat().
    const Row rows[] = {
        {"0", true, true, 0},
        {"-0", true, true, 0},
        {"+5", true, true, 5},
        {"007", true, true, 7},
        {"2147483647", true, true, 2147483647},
        {"-2147483648", true, true, -2147483648LL},
        {"2147483648", false, true, 2147483648LL},
        {"-2147483649", false, true, -2147483649LL},
        {"9223372036854775807", false, true, std::numeric_limits<int64_t>::max()},
        {"-9223372036854775808", false, true, std::numeric_limits<int64_t>::min()},
        {"9223372036854775808", false, false, 0},
        {"12a", false, false, 0},
        {"", false, false, 0},
        {" 5", false, false, 0},
        {"5 ", false, false, 0},
        {"+", false, false, 0},
        {"-", false, false, 0},
        {"--1", false, false, 0},
        {"1,5", false, false, 0},
        {"1e3", false, false, 0},
        {"\xd9\xa1\xd9\xa2", false, false, 0}, // Arabic-Indic digits are no decimal digits
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.text);
        const QString text = QString::fromUtf8(r.text);
        // 99 is no row's expected value, so finding it afterwards shows that a refused text left
        // the output untouched.
        int32_t i32 = 99;
        int64_t i64 = 99;
        EXPECT_EQ(TryStrToInt(text, i32), r.valid32);
        EXPECT_EQ(TryStrToInt64(text, i64), r.valid64);
        EXPECT_EQ(i32, r.valid32 ? r.expected : 99);
        EXPECT_EQ(i64, r.valid64 ? r.expected : 99);
    }
}

TEST(StrToInt, FailureNamesTheText) {
    // The unary plus turns each lambda into a plain function pointer. Together with the cast to
    // int64_t this gives both entries one type, without which the braced list could not be
    // deduced.
    for (const auto& convert : {+[](const QString& t) { return int64_t(StrToInt(t)); },
                                +[](const QString& t) { return StrToInt64(t); }}) {
        try {
            convert(QStringLiteral("12a"));
            ADD_FAILURE() << "no error";
        } catch (const Exception& e) {
            EXPECT_EQ(e.kind(), ErrorKind::Conversion);
            EXPECT_EQ(e.message(), QStringLiteral("'12a' no es un número entero válido"));
        }
    }
}

TEST(RoundHalfEven, HalvesGoToTheEvenNeighbour) {
    // The last two rows catch the shortcut of adding 0.5 and flooring. 0.49999999999999994 is the
    // largest double below 0.5, and the sum would round up to 1. 4503599627370497 is 2^52 + 1,
    // where adding 0.5 is no longer exact and would land on the next even number.
    const struct {
        double value;
        double expected;
    } rows[] = {{2.5, 2},
                {3.5, 4},
                {-2.5, -2},
                {-3.5, -4},
                {0.5, 0},
                {1.5, 2},
                {2.4, 2},
                {2.6, 3},
                {-2.6, -3},
                {-0.4, 0},
                {0.49999999999999994, 0},
                {4503599627370497.0, 4503599627370497.0}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.value);
        EXPECT_EQ(RoundHalfEven(r.value), r.expected);
    }
}

// The same text "0.5" is refused under the first settings and read under the second, which shows
// that the overloads look up the settings current at the time of the call.
TEST(NumberPatterns, OverloadsWithoutSettingsUseTheProcessSettings) {
    ScopedFormatSettings comma(commaSettings());
    EXPECT_EQ(FormatFloat(QStringLiteral("#,##0.00"), 1234.5), QStringLiteral("1.234,50"));
    EXPECT_EQ(FloatToStr(0.5), QStringLiteral("0,5"));
    EXPECT_EQ(StrToFloat(QStringLiteral("0,5")), 0.5);
    double result = 0;
    EXPECT_FALSE(TryStrToFloat(QStringLiteral("0.5"), result));
    // Installed while the comma settings are still in scope; the two objects are destroyed in
    // reverse order, so their lifetimes nest.
    ScopedFormatSettings point(pointSettings());
    EXPECT_EQ(FloatToStr(0.5), QStringLiteral("0.5"));
    EXPECT_TRUE(TryStrToFloat(QStringLiteral("0.5"), result));
    EXPECT_EQ(result, 0.5);
}

} // namespace
