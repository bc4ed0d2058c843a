/*
 * Checks how a Variant converts to numbers, text, dates and booleans, how two of them compare, and
 * how arrays behave. Conversions go through checkRows(), which expects either an exact value or an
 * exception of a given kind. The fixture installs process-wide settings, because the conversions
 * take no settings argument yet depend on the decimal separator and the date pattern.
 */
#include "platform/error.h"
#include "platform/formatsettings.h"
#include "platform/variant.h"

#include <cmath>
#include <functional>
#include <gtest/gtest.h>
#include <optional>

using namespace qv;

namespace {

// Sets the date pattern as well, since text such as "05/03/2020" has to be read as 5 March and
// written the same way.
TFormatSettings commaSettings() {
    TFormatSettings fs = TFormatSettings::Neutral();
    fs.DecimalSeparator = QLatin1Char(',');
    fs.ThousandSeparator = QLatin1Char('.');
    fs.ShortDatePattern = QStringLiteral("dd/mm/yyyy");
    fs.DateSeparator = QLatin1Char('/');
    return fs;
}

class VariantTest : public testing::Test {
  protected:
    // The test framework builds a new fixture for each test, so these settings are in force before
    // the test body creates its rows and until it ends.
    ScopedFormatSettings settings{commaSettings()};
};

// One expected outcome of a conversion to T: a value, or a failure of a certain kind.
template <typename T> struct ConversionRow {
    const char* name;
    Variant value;
    std::optional<T> expected; ///< nullopt: the conversion fails
    // Looked at when expected is empty. Rows whose value is out of range have to name
    // VariantOverflow themselves.
    ErrorKind failure = ErrorKind::VariantConversion;
};

// Callers name T explicitly, because it cannot be deduced from a braced list of rows or from a
// lambda.
template <typename T>
void checkRows(const std::vector<ConversionRow<T>>& rows,
               std::function<T(const Variant&)> convert) {
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        if (r.expected) {
            EXPECT_EQ(convert(r.value), *r.expected);
            continue;
        }
        try {
            convert(r.value);
            // Fails the row if convert() returned, but lets the remaining rows run.
            ADD_FAILURE() << "no error";
        } catch (const Exception& e) {
            EXPECT_EQ(e.kind(), r.failure) << e.message().toStdString();
        }
    }
}

TEST_F(VariantTest, ToDouble) {
    // Empty converts to 0 while null is refused. The float 1.1f widened directly would be about
    // 1.10000002; expecting 1.1 means its short decimal digits are what gets converted. Text
    // follows the installed settings strictly, so "1234.5" fails under comma settings, and so does
    // a thousands separator.
    checkRows<double>(
        {
            {"empty is 0", Variant(), 0.0},
            {"null fails", Variant::Null(), std::nullopt},
            {"int16", Variant::FromInt16(-7), -7.0},
            {"uint32", Variant::FromUInt32(4000000000u), 4000000000.0},
            {"single keeps its decimal digits", Variant::FromSingle(1.1f), 1.1},
            {"currency", Variant::FromCurrency(12.3456), 12.3456},
            {"date is its day count", Variant::FromDate(43895.5), 43895.5},
            {"true is -1", Variant(true), -1.0},
            {"text in the locale", Variant("1234,5"), 1234.5},
            {"text with blanks", Variant(" 2,5 "), 2.5},
            {"text with a point under comma settings", Variant("1234.5"), std::nullopt},
            {"thousands separators are refused", Variant("1.234,5"), std::nullopt},
            {"words fail", Variant("abc"), std::nullopt},
            {"arrays fail", VarArrayOf({1, 2}), std::nullopt},
        },
        [](const Variant& v) { return v.toDouble(); });
}

TEST_F(VariantTest, ToIntRoundsHalfToEvenAndChecksTheRange) {
    // Halves go to the even neighbour for doubles, currency and text alike: 2.5 gives 2, 3.5 gives
    // 4 and "15,5" gives 16. Two kinds of failure are kept apart: a number outside 32 bits is an
    // overflow, while null or a word is a failed conversion.
    checkRows<int32_t>(
        {
            {"2.5 to 2", Variant(2.5), 2},
            {"3.5 to 4", Variant(3.5), 4},
            {"-2.5 to -2", Variant(-2.5), -2},
            {"2.6 to 3", Variant(2.6), 3},
            {"text 15", Variant("15"), 15},
            {"text 15,5", Variant("15,5"), 16},
            {"currency 2.5 to 2", Variant::FromCurrency(2.5), 2},
            {"currency 3.5 to 4", Variant::FromCurrency(3.5), 4},
            {"int64 in range", Variant::FromInt64(-2147483648LL), -2147483647 - 1},
            {"int64 too large", Variant::FromInt64(2147483648LL), std::nullopt,
             ErrorKind::VariantOverflow},
            {"double too large", Variant(3e9), std::nullopt, ErrorKind::VariantOverflow},
            {"null", Variant::Null(), std::nullopt},
            {"text abc", Variant("abc"), std::nullopt},
            {"false", Variant(false), 0},
        },
        [](const Variant& v) { return v.toInt(); });
}

TEST_F(VariantTest, CurrencyFromANumberRoundsToFourDecimalsWithinItsRange) {
    // Currency is counted in ten-thousandths held in 64 bits, so 1.23456 becomes 12346 units. 9e14
    // gives 9e18 units, still under the limit of about 9.22e18; 1e15 would need 1e19 and
    // overflows. NaN is reported as an overflow too.
    checkRows<int64_t>(
        {
            {"four decimals", Variant(1.23456), 12346},
            {"negative", Variant(-0.5), -5000},
            {"large", Variant(9e14), 9'000'000'000'000'000'000},
            {"beyond the range", Variant(1e15), std::nullopt, ErrorKind::VariantOverflow},
            {"far beyond", Variant(-1e300), std::nullopt, ErrorKind::VariantOverflow},
            {"not a number", Variant(std::nan("")), std::nullopt, ErrorKind::VariantOverflow},
        },
        [](const Variant& v) { return Variant::FromCurrency(v.toDouble()).toCurrencyUnits(); });
}

TEST_F(VariantTest, ToStringAndVarToStr) {
    checkRows<QString>(
        {
            {"empty", Variant(), QString()},
            {"int", Variant(42), QStringLiteral("42")},
            {"double uses the locale separator", Variant(1234.5), QStringLiteral("1234,5")},
            {"single", Variant::FromSingle(0.1f), QStringLiteral("0,1")},
            {"date only", Variant::FromDate(43895), QStringLiteral("05/03/2020")},
            {"boolean", Variant(true), QStringLiteral("True")},
            {"text", Variant::FromOleStr(QStringLiteral("ñandú")), QStringLiteral("ñandú")},
            {"null fails", Variant::Null(), std::nullopt},
        },
        [](const Variant& v) { return v.toString(); });
    // VarToStr() gives an empty text for null, where toString() above throws.
    EXPECT_EQ(VarToStr(Variant::Null()), QString());
}

TEST_F(VariantTest, ToDateTimeAndToBool) {
    // A date is a count of days with the time as its fraction, so 43895.25 is six in the morning
    // of 5 March 2020. Text must name a real day: 31 February is refused.
    checkRows<double>(
        {
            {"number", Variant(43895.25), 43895.25},
            {"text date", Variant("05/03/2020"), 43895.0},
            {"impossible date", Variant("31/02/2021"), std::nullopt},
            {"words", Variant("hoy"), std::nullopt},
            {"null", Variant::Null(), std::nullopt},
        },
        [](const Variant& v) { return v.toDateTime(); });
    // Text is accepted as true or false in either letter case, or as a number whose zero means
    // false. Other words fail instead of counting as false.
    checkRows<bool>(
        {
            {"true text", Variant("TRUE"), true},
            {"false text", Variant("false"), false},
            {"number text", Variant("0"), false},
            {"number", Variant(-1), true},
            {"empty", Variant(), false},
            {"other text", Variant("si"), std::nullopt},
        },
        [](const Variant& v) { return v.toBool(); });
}

// The message quotes a text value and adds its kind in brackets; null has no value to quote and
// appears by its kind alone.
TEST_F(VariantTest, FailedConversionNamesTheValueAndBothKinds) {
    try {
        Variant("abc").toDouble();
        // FAIL() leaves the test at once, so the second half does not run if this conversion
        // succeeds.
        FAIL();
    } catch (const Exception& e) {
        EXPECT_EQ(e.message(), QStringLiteral("No se puede convertir 'abc' (Texto) a Doble"));
    }
    try {
        Variant::Null().toInt();
        FAIL();
    } catch (const Exception& e) {
        EXPECT_EQ(e.message(), QStringLiteral("No se puede convertir Nulo a Entero"));
    }
}

TEST_F(VariantTest, ComparisonAsThePlatformCompares) {
    struct Row {
        const char* name;
        Variant a, b;
        VarCompare expected;
    };
    // Mixed kinds compare by value: text is read as a number when the other side is one, and text
    // that cannot be read gives NotEqual, neither less nor greater. Integers must not pass through
    // double: 9007199254740993 is 2^53 + 1 and would collapse onto its neighbour. Nor may their
    // bits be compared, as the largest unsigned value and -1 share the same 64 bits. Empty equals
    // both 0 and "", whereas null equals null but not 0.
    const Row rows[] = {
        {"16-bit 1 equals 32-bit 1", Variant::FromInt16(1), Variant::FromInt32(1),
         VarCompare::Equal},
        {"integer equals text 1", Variant::FromInt16(1), Variant("1"), VarCompare::Equal},
        {"text with decimals", Variant("1,5"), Variant(1.5), VarCompare::Equal},
        {"text that is no number", Variant("x"), Variant(1), VarCompare::NotEqual},
        {"texts compare exactly", Variant("a"), Variant("A"), VarCompare::GreaterThan},
        {"ole text and text", Variant::FromOleStr(QStringLiteral("a")), Variant("a"),
         VarCompare::Equal},
        {"null and null", Variant::Null(), Variant::Null(), VarCompare::Equal},
        {"null and 0", Variant::Null(), Variant(0), VarCompare::NotEqual},
        {"empty and 0", Variant(), Variant(0), VarCompare::Equal},
        {"empty and empty text", Variant(), Variant(""), VarCompare::Equal},
        {"date and number", Variant::FromDate(43895), Variant(43895), VarCompare::Equal},
        {"less", Variant(1), Variant(2.5), VarCompare::LessThan},
        {"greater", Variant::FromUInt64(18446744073709551615ull), Variant::FromInt64(-1),
         VarCompare::GreaterThan},
        {"large integers exactly", Variant::FromInt64(9007199254740993LL),
         Variant::FromInt64(9007199254740992LL), VarCompare::GreaterThan},
        {"true is -1", Variant(true), Variant(-1), VarCompare::Equal},
        {"equal arrays", VarArrayOf({1, "a"}), VarArrayOf({Variant::FromInt16(1), "a"}),
         VarCompare::Equal},
        {"array and scalar", VarArrayOf({1}), Variant(1), VarCompare::NotEqual},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(VarCompareValue(r.a, r.b), r.expected);
        // Ties operator== to VarCompareValue(): less, greater and NotEqual all have to make it
        // false.
        EXPECT_EQ(r.a == r.b, r.expected == VarCompare::Equal);
    }
}

TEST_F(VariantTest, ArraysAreIndexedFromZeroAndCopiedByValue) {
    Variant a = VarArrayOf({Variant("GetFile"), Variant("/tmp/x")});
    EXPECT_EQ(a.arrayHighBound(), 1);
    EXPECT_EQ(a.at(1).toString(), QStringLiteral("/tmp/x"));
    Variant copy = a;
    // Writing to the copy must leave the first array as it was; the next two checks would expose
    // shared storage.
    copy.setAt(0, Variant(7));
    EXPECT_EQ(a.at(0).toString(), QStringLiteral("GetFile"));
    EXPECT_EQ(copy.at(0).toInt(), 7);
    EXPECT_THROW(a.at(2), Exception);
    // The high bound is the length minus one, so an empty array gives -1 and a loop up to it runs
    // zero times.
    EXPECT_EQ(Variant::FromArray({}).arrayHighBound(), -1);

    // The length is passed so that it does not depend on a terminating zero. The byte 0xff must
    // come back as 255, not as -1 from a signed char.
    const Variant bytes = Variant::FromBytes(QByteArray("\x01\xff", 2));
    EXPECT_TRUE(bytes.isArray());
    EXPECT_EQ(bytes.arrayHighBound(), 1);
    EXPECT_EQ(bytes.at(1).type(), VarType::UInt8);
    EXPECT_EQ(bytes.at(1).toInt(), 255);
    // A scalar has no length and throws; it is not treated as an array of one.
    EXPECT_THROW(Variant(1).arrayLength(), Exception);
}

} // namespace
