/*
 * Checks the conversions between OLE dates (days from 1899-12-30, with the time as a fraction),
 * civil dates and timestamp text, in both directions. One test walks the whole range of days
 * beside a calendar of its own; the others use fixed values, rounding at the end of a day, shorter
 * spellings and inputs to refuse. A refused input gives an empty result, not an exception.
 */
#include "core/timestamptext.h"

#include <cmath>
#include <gtest/gtest.h>

using namespace qv;

namespace {

TEST(TimestampText, EveryDayOfYears1To9999RoundTrips) {
    // This calendar starts at 0001-01-01, which has to be kFirstOleDay, and moves one day with
    // each turn of the loop.
    int year = 1, month = 1, day = 1;
    const int lengths[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    for (int64_t ole = kFirstOleDay; ole <= kLastOleDay; ++ole) {
        const auto civil = CivilOfOleDate(static_cast<double>(ole));
        // ASSERT stops at the first wrong day; one slip would otherwise report failures for
        // millions of days.
        ASSERT_TRUE(civil) << ole;
        ASSERT_EQ(civil->year, year) << ole;
        ASSERT_EQ(civil->month, month) << ole;
        ASSERT_EQ(civil->day, day) << ole;
        ASSERT_EQ(OleDayOfCivil(year, month, day), ole);
        const std::string text = FormatTimestamp(*civil);
        ASSERT_EQ(OleDateOfTimestamp(text), static_cast<double>(ole)) << text;
        // Walk the calendar independently of the code under test.
        const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
        const int length = month == 2 && leap ? 29 : lengths[month - 1];
        if (++day > length) {
            day = 1;
            if (++month > 12) {
                month = 1;
                ++year;
            }
        }
    }
}

struct Row {
    const char* name;
    double ole;
    const char* text;
};

TEST(TimestampText, KnownValues) {
    // The fraction runs forward even for negative numbers: -1.25 is day -1, 1899-12-29, plus a
    // quarter of a day, 06:00. The 45296007 milliseconds are 12 h (43200000), 34 min (2040000), 56
    // s (56000) and 7 ms.
    const Row rows[] = {
        {"day zero", 0.0, "1899-12-30 00:00:00"},
        {"noon of day one", 1.5, "1899-12-31 12:00:00"},
        {"before day zero keeps the time forward", -1.25, "1899-12-29 06:00:00"},
        {"two days before", -2.75, "1899-12-28 18:00:00"},
        {"process date", 45322.0, "2024-01-31 00:00:00"},
        {"leap day", 45351.0, "2024-02-29 00:00:00"},
        {"milliseconds shown when not zero", 45322.0 + 1.0 / 86400000.0 * 45296007,
         "2024-01-31 12:34:56.007"},
        {"first day", -693593.0, "0001-01-01 00:00:00"},
        {"last moment", 2958465.0 + 86399999.0 / 86400000.0, "9999-12-31 23:59:59.999"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(TimestampOfOleDate(r.ole), std::string(r.text));
        const auto back = OleDateOfTimestamp(r.text);
        ASSERT_TRUE(back);
        EXPECT_NEAR(*back, r.ole, 1e-9);
    }
}

TEST(TimestampText, RoundingToTheMillisecondCarriesIntoTheNextDay) {
    // The time is 1e-10 of a day, about 9 microseconds, short of midnight, so it rounds to a full
    // day and the date has to move from January 31 to February 1.
    EXPECT_EQ(TimestampOfOleDate(45322.0 + 0.9999999999), std::string("2024-02-01 00:00:00"));
    EXPECT_EQ(TimestampOfOleDate(-1.9999999999), std::string("1899-12-30 00:00:00"));
    EXPECT_EQ(ParseTimestamp("2024-01-31 23:59:59.9996")->day, 1);
}

TEST(TimestampText, RejectsWhatIsNoDateTime) {
    const char* texts[] = {"",
                           "2024-02-30",
                           "2023-02-29 00:00:00",
                           "2024-13-01",
                           "0000-01-01",
                           "2024-01-31 24:00:00",
                           "2024-01-31 10:60",
                           "2024-1-31",
                           "2024-01-31 10:00:00 extra",
                           "31/01/2024"};
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(ParseTimestamp(text));
    }
    EXPECT_FALSE(TimestampOfOleDate(static_cast<double>(kLastOleDay) + 1.0));
    EXPECT_FALSE(TimestampOfOleDate(static_cast<double>(kFirstOleDay) - 1.0));
    // NaN compares false with both limits, so it is tried apart from the two numbers just outside
    // the range.
    EXPECT_FALSE(TimestampOfOleDate(std::nan("")));
}

TEST(TimestampText, AcceptsShorterAndIsoForms) {
    EXPECT_EQ(OleDateOfTimestamp("2024-01-31"), 45322.0);
    EXPECT_EQ(OleDateOfTimestamp("2024-01-31T12:00"), 45322.5);
    EXPECT_EQ(OleDateOfTimestamp("2024-01-31 12:00:00.5"), 45322.5 + 0.5 / 86400.0);
}

} // namespace
