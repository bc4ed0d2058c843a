/*
 * Checks the static rounding, number-text, date-text and range helpers of TDtmGnLibre against
 * results worked out by hand. The usual shape is a table of rows: the loop puts the row's name in
 * a SCOPED_TRACE, calls the helper and compares. Helpers whose text depends on the current format
 * settings run once for each entry of kLocales, under a ScopedFormatSettings that lives for one
 * pass of the outer loop; where the two locales differ, the row carries a point and a comma
 * expectation. Helpers that take their separator as an argument, or return plain numbers, run
 * without that outer loop.
 */
#include "gnlibre/dtmgnlibre.h"
#include "platform/error.h"
#include "platform/formatsettings.h"
#include "platform/variant.h"

#include <gtest/gtest.h>

using namespace qv;

namespace {

using Lib = TDtmGnLibre;

// Sets all four separators itself, so expectations such as "05/03/2021" rest on these lines and
// not on what Neutral() holds.
TFormatSettings pointSettings() {
    TFormatSettings fs = TFormatSettings::Neutral();
    fs.DecimalSeparator = u'.';
    fs.ThousandSeparator = u',';
    fs.DateSeparator = u'/';
    fs.TimeSeparator = u':';
    return fs;
}

// Swaps the decimal and thousand separators of pointSettings(), so text valid in one locale is
// refused or read differently in the other. The time separator stays ':', which is why the date
// test expects the same time text in both locales.
TFormatSettings commaSettings() {
    TFormatSettings fs = pointSettings();
    fs.DecimalSeparator = u',';
    fs.ThousandSeparator = u'.';
    fs.DateSeparator = u'-';
    return fs;
}

// The name appears only in failure traces. Tests choose their expected column by looking at
// settings.DecimalSeparator, not at the name.
struct Locale {
    const char* name;
    TFormatSettings settings;
};

// A further entry would be compared with the point column unless its decimal separator is a comma,
// so it would have to write numbers and dates exactly like one of these two.
const Locale kLocales[] = {{"point", pointSettings()}, {"comma", commaSettings()}};

// 10^-2 formed in single precision, as RedondearFloat does.
const double kHundredthSingle = static_cast<double>(0.01f);

// The power is an exponent of ten: 2 rounds to hundreds, -2 to hundredths. The rows fit a quotient
// that gets 0.5 added, is cut toward zero and is multiplied back.
TEST(Rounding, RedondearFloatRoundsToPowersOfTenFormedInSinglePrecision) {
    struct Row {
        const char* name;
        double number;
        int16_t power;
        double expected;
    };
    // 1250 / 100 = 12.5, plus 0.5 is 13, giving 1300. Below zero the same steps pull toward zero:
    // -1.7 + 0.5 = -1.2, cut to -1, and -12.5 + 0.5 = -12, giving -1200.
    const Row rows[] = {
        {"half up to units", 1234.5, 0, 1235},
        {"half up to hundreds", 1250, 2, 1300},
        {"down to hundreds", 1234, 2, 1200},
        {"2.5 is not taken to even", 2.5, 0, 3},
        {"hundredths in single precision", 1234.5678, -2, 123457 * kHundredthSingle},
        {"negative half truncates", -1.5, 0, -1},
        {"negative quotient truncates", -1.7, 0, -1},
        {"negative hundreds", -1250, 2, -1200},
        {"exact multiple", 1200, 2, 1200},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        // Exact equality works for the hundredths row because its expectation is the same product,
        // 123457 times the single-precision hundredth, and not the literal 1234.57.
        EXPECT_EQ(Lib::RedondearFloat(r.number, r.power), r.expected);
    }
    // Pins that product as a plain number. It lies about 0.000028 below 1234.57, far more than the
    // tolerance, so forming the power in double precision would fail here.
    EXPECT_NEAR(Lib::RedondearFloat(1234.5678, -2), 1234.5699724, 1e-7);
}

// Here the second argument is the multiple itself, 100 for hundreds, not an exponent as in
// RedondearFloat. Negative numbers come back as they are, whichever kind is asked for.
TEST(Rounding, RedondearValorRoundsToMultiplesOfAUnit) {
    struct Row {
        const char* name;
        double number;
        int32_t unit;
        TTipoRedondeo kind;
        double expected;
    };
    // In normal mode 1249 gives 12.49 + 0.5 = 12.99, cut to 12, so 1200. Rounding up moves 12.01
    // to 13 but must leave an exact 12 alone, or 1200 would become 1300.
    const Row rows[] = {
        {"normal, half up", 1250, 100, trNormal, 1300},
        {"normal, down", 1234, 100, trNormal, 1200},
        {"normal, just below half", 1249, 100, trNormal, 1200},
        {"up", 1201, 100, trPorArriba, 1300},
        {"up, exact multiple", 1200, 100, trPorArriba, 1200},
        {"down", 1299, 100, trPorAbajo, 1200},
        {"down from half", 1250, 100, trPorAbajo, 1200},
        {"negative comes back unchanged", -1234, 100, trNormal, -1234},
        {"negative, up, unchanged", -1250, 100, trPorArriba, -1250},
        {"unit 1, half up", 2.5, 1, trNormal, 3},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(Lib::RedondearValor(r.number, r.unit, r.kind), r.expected);
    }
}

// A zero unit has to surface as an Exception of kind DivideByZero with some message; returning an
// infinity or the number unchanged would reach ADD_FAILURE.
TEST(Rounding, RedondearValorWithUnitZeroIsAFloatingPointDivision) {
    try {
        Lib::RedondearValor(1250, 0, trNormal);
        ADD_FAILURE() << "no error";
    } catch (const Exception& e) {
        EXPECT_EQ(e.kind(), ErrorKind::DivideByZero);
        EXPECT_FALSE(e.message().isEmpty());
    }
}

// Positive values are first rounded to thousandths and then to hundredths, so a value below the
// half can still go up: 1.2349 becomes 1.235 and then 1.24. Negative values skip the first step,
// so -1.2349 gives -1.23 and the function is not symmetric around zero.
TEST(Rounding, RedondearVenezRoundsPositiveValuesTwice) {
    struct Row {
        const char* name;
        double number;
        double expected;
    };
    // The two steps treat halves differently. 0.0045 is 4.5 thousandths, goes to the even 4 and
    // ends as 0; 0.125 is already whole in thousandths, and its final half goes away from zero to
    // 0.13.
    const Row rows[] = {
        {"thousandths 4.9 go up", 1.2349, 1.24},
        {"thousandths 4.4 stay", 1.2344, 1.23},
        {"carry into the units", 2.9951, 3.00},
        {"tiny amounts go up", 0.0049, 0.01},
        {"negative: final rounding only", -1.2349, -1.23},
        {"negative: final rounding away from zero", -1.2351, -1.24},
        {"one decimal", 12.5, 12.5},
        {"to the next unit", 7.996, 8},
        {"thousandth 4.5 exactly goes to even 4", 0.0045, 0},
        {"final half away from zero", 0.125, 0.13},
        {"zero", 0, 0},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        // Two-decimal values such as 1.24 have no exact binary form, so a difference of a few
        // units in the last place is accepted.
        EXPECT_DOUBLE_EQ(Lib::RedondearVenez(r.number), r.expected);
    }
}

// The number is written with the pattern and the text is read back, so both directions must use
// the same separators: under the comma locale 1234.5678 passes through "1234,57" and still returns
// 1234.57. Halves go away from zero, as 2.5 and -0.125 show.
TEST(Rounding, FormatearFloatRoundsThroughTheLocalesText) {
    for (const auto& locale : kLocales) {
        SCOPED_TRACE(locale.name);
        const ScopedFormatSettings scoped(locale.settings);
        EXPECT_DOUBLE_EQ(Lib::FormatearFloat(QStringLiteral("0.00"), 1234.5678), 1234.57);
        EXPECT_DOUBLE_EQ(Lib::FormatearFloat(QStringLiteral("0"), 2.5), 3);
        EXPECT_DOUBLE_EQ(Lib::FormatearFloat(QStringLiteral("0.00"), -0.125), -0.13);
        // Both patterns write text that cannot be read back as a number: the first puts thousand
        // separators into a value over a million, the second leaves letters after the digits. The
        // result is a Conversion error, not a silently wrong number.
        for (const char* pattern : {"#,##0.00", "0.00 'Bs'"}) {
            SCOPED_TRACE(pattern);
            try {
                Lib::FormatearFloat(QString::fromLatin1(pattern), 1234567.891);
                ADD_FAILURE() << "no error";
            } catch (const Exception& e) {
                EXPECT_EQ(e.kind(), ErrorKind::Conversion);
            }
        }
    }
}

// The value is converted to a number first, and the fallback takes its place if that fails; either
// one then goes through the same pattern, so a fallback of 7 comes out as "7.00" or "7,00".
TEST(Rounding, FormatFloatDefFallsBackToTheDefault) {
    struct Row {
        const char* name;
        Variant value;
        double fallback;
        const char* point;
        const char* comma;
    };
    // In the last row "12.5" is a number only where the point is the decimal separator. The comma
    // locale refuses it and writes the fallback 1, chosen nonzero so that it can't be mistaken for
    // a failed conversion to 0.
    const Row rows[] = {
        {"text that is no number", Variant("abc"), 0, "0.00", "0,00"},
        {"null", Variant::Null(), 7, "7.00", "7,00"},
        {"number", Variant(12.345), 0, "12.35", "12,35"},
        {"integer", Variant(5), 0, "5.00", "5,00"},
        {"text read in the locale", Variant("12.5"), 1, "12.50", "1,00"},
    };
    for (const auto& locale : kLocales) {
        const ScopedFormatSettings scoped(locale.settings);
        const bool comma = locale.settings.DecimalSeparator == u',';
        for (const auto& r : rows) {
            SCOPED_TRACE(testing::Message() << locale.name << ":" << r.name);
            EXPECT_EQ(Lib::FormatFloatDef(QStringLiteral("0.00"), r.value, r.fallback),
                      QString::fromLatin1(comma ? r.comma : r.point));
        }
    }
}

// One text column serves both locales, since the output must not follow the decimal separator in
// force. 0.1 + 0.2 is slightly more than 0.3 in binary, and fifteen significant digits hide that
// excess.
TEST(Rounding, FStFormatearFlotanteAlwaysWritesAPoint) {
    struct Row {
        const char* name;
        double number;
        const char* text;
    };
    const Row rows[] = {
        {"one decimal", 1234.5, "1234.5"},    {"whole", 1234, "1234"},
        {"negative", -0.25, "-0.25"},         {"exponent", 1.5e20, "1.5E20"},
        {"fifteen digits", 0.1 + 0.2, "0.3"},
    };
    for (const auto& locale : kLocales) {
        const ScopedFormatSettings scoped(locale.settings);
        for (const auto& r : rows) {
            SCOPED_TRACE(testing::Message() << locale.name << ":" << r.name);
            EXPECT_EQ(Lib::FStFormatearFlotante(r.number), QString::fromLatin1(r.text));
        }
    }
}

// The fraction is rounded to the asked number of digits, padded with zeros on the left and joined
// to the whole part by the separator. A fraction that rounds to zero is written as one 0, whatever
// the number of decimals.
TEST(Rounding, FormatearNumeroJoinsWholePartAndRoundedDecimals) {
    struct Row {
        const char* name;
        double number;
        const char* separator;
        int16_t decimals;
        const char* text;
    };
    // 12.999 with two decimals has a fraction of 99.9 hundredths, which rounds to 100 and must
    // carry, giving "13,0". The sign has to survive a whole part of zero, as in "-0,5", yet
    // disappear when nothing but zeros is left, as for -0.001.
    const Row rows[] = {
        {"two decimals", 1234.5678, ",", 2, "1234,57"},
        {"leading zero kept", 1234.05, ",", 2, "1234,05"},
        {"zero fraction is a single 0", 1234, ",", 2, "1234,0"},
        {"padded to three", 0.5, ".", 3, "0.500"},
        {"no separator", 1234.5, "", 2, "123450"},
        {"fraction carries into the whole part", 12.999, ",", 2, "13,0"},
        {"carry to a new digit", 99.9999, ",", 3, "100,0"},
        {"carry below one", 0.999, ".", 2, "1.0"},
        {"half away from zero", 1234.005, ",", 3, "1234,005"},
        {"negative, sign once", -1234.5678, ",", 2, "-1234,57"},
        {"negative below one", -0.5, ",", 1, "-0,5"},
        {"negative carry", -12.999, ",", 2, "-13,0"},
        {"negative that writes zero", -0.001, ",", 2, "0,0"},
        {"longer separator", 3.25, " y ", 2, "3 y 25"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(Lib::FormatearNumero(r.number, QString::fromLatin1(r.separator), r.decimals),
                  QString::fromLatin1(r.text));
    }
}

// Short text is padded on the side set by the justification, and long text is cut as the
// truncation letter says: u'D' keeps the first characters, u'I' the last.
TEST(Rounding, CorregirLongitudFitsTextToAWidth) {
    struct Row {
        const char* name;
        int16_t width;
        const char* text;
        // Three adjacent parameters share one type, so swapping them would still compile; the
        // fields keep the order of the call.
        char16_t truncation, fill, justification;
        const char* expected;
    };
    // A letter matters only when its step is needed: at exact width even u'x' is accepted, while
    // an unknown letter that is needed gives empty text and no error. A width of zero or less also
    // gives empty text.
    const Row rows[] = {
        {"right-justified with zeros", 5, "abc", u'D', u'0', u'D', "00abc"},
        {"left-justified with stars", 5, "abc", u'D', u'*', u'I', "abc**"},
        {"keep the first", 2, "abcd", u'D', u' ', u'D', "ab"},
        {"keep the last", 2, "abcd", u'I', u' ', u'D', "cd"},
        {"other justification", 5, "abc", u'D', u'0', u'X', ""},
        {"justification case counts", 5, "abc", u'D', u'0', u'd', ""},
        {"other truncation", 2, "abcd", u'x', u' ', u'D', ""},
        {"exact width, any letters", 3, "abc", u'x', u' ', u'x', "abc"},
        {"width 0", 0, "abc", u'D', u' ', u'D', ""},
        {"negative width", -1, "abc", u'I', u' ', u'D', ""},
        {"empty text padded", 3, "", u'D', u'-', u'D', "---"},
        {"empty text at width 0", 0, "", u'x', u' ', u'x', ""},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(Lib::CorregirLongitud(r.width, QString::fromLatin1(r.text), r.truncation, r.fill,
                                        r.justification),
                  QString::fromLatin1(r.expected));
    }
}

// Day, month, hour and minute all differ, so exchanged parts would show. The '/' in the pattern
// stands for the current date separator and becomes '-' in the comma locale.
TEST(Rounding, FormatearFechaReadsThePatternInLowerCase) {
    const TDateTime d = EncodeDate(2021, 3, 5) + EncodeTime(14, 7, 9, 0);
    struct Row {
        const char* name;
        const char* pattern;
        const char* point;
        const char* comma;
    };
    const Row rows[] = {
        {"upper case", "DD/MM/YYYY", "05/03/2021", "05-03-2021"},
        {"lower case", "dd/mm/yyyy", "05/03/2021", "05-03-2021"},
        {"with the time", "YYYYMMDD HH:NN:SS", "20210305 14:07:09", "20210305 14:07:09"},
    };
    for (const auto& locale : kLocales) {
        const ScopedFormatSettings scoped(locale.settings);
        const bool comma = locale.settings.DecimalSeparator == u',';
        for (const auto& r : rows) {
            SCOPED_TRACE(testing::Message() << locale.name << ":" << r.name);
            EXPECT_EQ(Lib::FormatearFecha(d, QString::fromLatin1(r.pattern)),
                      QString::fromLatin1(comma ? r.comma : r.point));
        }
    }
}

// Text counts as a number only if it reads as one in the current locale. Grouping is refused in
// both: "1,234.5" has a thousand separator for one and a misplaced decimal comma for the other.
TEST(Rounding, EsNumeroTellsWhatConvertsToADouble) {
    struct Row {
        const char* name;
        Variant value;
        bool point, comma;
    };
    const Row rows[] = {
        {"integer", Variant(12), true, true},
        {"double", Variant(12.5), true, true},
        {"date", Variant::FromDate(44000), true, true},
        {"text with a point", Variant("12.5"), true, false},
        {"text with a comma", Variant("12,5"), false, true},
        {"blanks around", Variant(" 7 "), true, true},
        {"grouping", Variant("1,234.5"), false, false},
        {"letters", Variant("abc"), false, false},
        {"empty text", Variant(""), false, false},
        {"empty converts to 0", Variant(), true, true},
        {"null", Variant::Null(), false, false},
        {"array", VarArrayOf({Variant(1)}), false, false},
    };
    for (const auto& locale : kLocales) {
        const ScopedFormatSettings scoped(locale.settings);
        const bool comma = locale.settings.DecimalSeparator == u',';
        for (const auto& r : rows) {
            SCOPED_TRACE(testing::Message() << locale.name << ":" << r.name);
            EXPECT_EQ(Lib::EsNumero(r.value), comma ? r.comma : r.point);
        }
    }
}

// Ranges include their ends, so 1..5 and 5..8 share the single value 5. The result takes the
// larger left end and the smaller right end; if an end is null or no number, both results are
// null.
TEST(Rounding, IntersecRangNumGivesTheCommonPartOrNulls) {
    struct Row {
        const char* name;
        Variant l1, r1, l2, r2;
        bool empty;
        // Defaults let the rows with an empty result leave these two out; the loop skips them
        // before they would be compared.
        Variant left = {}, right = {};
    };
    const Row rows[] = {
        {"overlap", 1, 10, 5, 20, false, 5, 10},
        {"touching", 1, 5, 5, 8, false, 5, 5},
        {"apart", 1, 4, 5, 8, true},
        {"apart, second first", 5, 8, 1, 4, true},
        {"contained", 1, 20, 5, 8, false, 5, 8},
        {"decimals", 0.5, 2.5, 1.25, 3.0, false, 1.25, 2.5},
        {"number text", "2", 10, 1, "8", false, "2", "8"},
        {"null end", Variant::Null(), 10, 5, 20, true},
        {"all null", Variant::Null(), Variant::Null(), Variant::Null(), Variant::Null(), true},
        {"text that is no number", 1, "abc", 5, 20, true},
        {"empty as zero", Variant(), 10, -5, 3, false, Variant(), 3},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        const TArrayVar result = Lib::IntersecRangNum(r.l1, r.r1, r.l2, r.r2);
        if (r.empty) {
            EXPECT_TRUE(result[0].isNull());
            EXPECT_TRUE(result[1].isNull());
            continue;
        }
        // The type is checked apart from the value because an end is handed back as it came: the
        // text "2" stays text, and an empty Variant that counted as zero stays empty.
        EXPECT_EQ(result[0].type(), r.left.type());
        EXPECT_EQ(result[1].type(), r.right.type());
        EXPECT_EQ(VarCompareValue(result[0], r.left), VarCompare::Equal);
        EXPECT_EQ(VarCompareValue(result[1], r.right), VarCompare::Equal);
    }
    SCOPED_TRACE("equal ends take the second range's");
    // Both ranges run from 1 to 10, integers in the first and doubles in the second, so the
    // result's type tells which range supplied each end.
    const TArrayVar tie =
        Lib::IntersecRangNum(Variant(1), Variant(10), Variant(1.0), Variant(10.0));
    EXPECT_EQ(tie[0].type(), VarType::Double);
    EXPECT_EQ(tie[1].type(), VarType::Double);
}

} // namespace
