/*
 * Checks the conversions between calendar values and a serial number whose whole part counts days
 * from 30 December 1899 and whose fraction is the time of day. Dates and times are encoded, joined
 * into one serial and decoded again, so the two directions are tested against each other as well
 * as against fixed numbers. Parts out of range must raise a conversion error, and serials below
 * zero get a test of their own because their fraction does not add up like a signed number.
 */
#include "platform/datetime.h"
#include "platform/error.h"

#include <gtest/gtest.h>

using namespace qv;

namespace {

struct DateRow {
    const char* name;
    int year, month, day;
    double serial;
};

TEST(DateTime, EncodeAndDecodeKnownDays) {
    // 1 January 1900 is 2, so 1 February is 33 and, after a February of 28 days, 1 March is 61;
    // counting 1900 as a leap year would give 62.
    const DateRow rows[] = {
        {"day zero", 1899, 12, 30, 0},
        {"day one", 1899, 12, 31, 1},
        {"before day zero", 1899, 12, 29, -1},
        {"first of 1900", 1900, 1, 1, 2},
        {"1900 is no leap year", 1900, 3, 1, 61},
        {"5 March 2020", 2020, 3, 5, 43895},
        {"29 February 2000", 2000, 2, 29, 36585},
        {"first day of year 1", 1, 1, 1, -693593},
        {"last day of 9999", 9999, 12, 31, 2958465},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(EncodeDate(r.year, r.month, r.day), r.serial);
        uint16_t y = 0, m = 0, d = 0;
        // The 18:00 joined on must not move the day. For serial -1 the composed value is -1.75,
        // still 29 December; a plain sum would give -0.25, which reads as day zero.
        DecodeDate(ComposeDateTime(r.serial, 0.75), y, m, d);
        EXPECT_EQ(y, r.year);
        EXPECT_EQ(m, r.month);
        EXPECT_EQ(d, r.day);
    }
}

TEST(DateTime, ImpossibleDatesAndTimesRaiseConversionErrors) {
    // Years are accepted from 1 to 9999, so the last two rows sit just outside each end.
    const int dates[][3] = {{2021, 2, 29}, {1900, 2, 29}, {2021, 4, 31}, {2021, 13, 1},
                            {2021, 0, 1},  {2021, 1, 0},  {0, 1, 1},     {10000, 1, 1}};
    for (const auto& d : dates) {
        SCOPED_TRACE(testing::Message() << d[0] << "-" << d[1] << "-" << d[2]);
        try {
            EncodeDate(d[0], d[1], d[2]);
            ADD_FAILURE() << "no error";
        } catch (const Exception& e) {
            EXPECT_EQ(e.kind(), ErrorKind::Conversion);
            EXPECT_TRUE(e.message().startsWith(QStringLiteral("Fecha inválida")));
        }
    }
    const int times[][4] = {
        {24, 0, 0, 0}, {0, 60, 0, 0}, {0, 0, 60, 0}, {0, 0, 0, 1000}, {-1, 0, 0, 0}};
    for (const auto& t : times) {
        try {
            EncodeTime(t[0], t[1], t[2], t[3]);
            ADD_FAILURE() << "no error for " << t[0] << ":" << t[1] << ":" << t[2];
        } catch (const Exception& e) {
            EXPECT_EQ(e.kind(), ErrorKind::Conversion);
            EXPECT_TRUE(e.message().startsWith(QStringLiteral("Hora inválida")));
        }
    }
}

TEST(DateTime, TimeOfDayBeforeDayZeroCountsForwardFromMidnight) {
    uint16_t y = 0, m = 0, d = 0, h = 0, n = 0, s = 0, ms = 0;
    // The whole part, -1, is 29 December and the size of the fraction, 0.25, is 06:00. Rounding
    // down to -2 would land on the 28th.
    DecodeDate(-1.25, y, m, d);
    DecodeTime(-1.25, h, n, s, ms);
    EXPECT_EQ(d, 29);
    EXPECT_EQ(m, 12);
    EXPECT_EQ(y, 1899);
    EXPECT_EQ(h, 6);
    EXPECT_EQ(ComposeDateTime(EncodeDate(1899, 12, 29), EncodeTime(6, 0, 0, 0)), -1.25);
    EXPECT_EQ(ComposeDateTime(EncodeDate(2020, 3, 5), EncodeTime(18, 0, 0, 0)), 43895.75);
}

TEST(DateTime, TimeRoundsToTheMillisecond) {
    const TDateTime t = EncodeDate(2020, 3, 5) + EncodeTime(13, 4, 5, 999);
    uint16_t h = 0, n = 0, s = 0, ms = 0;
    DecodeTime(t, h, n, s, ms);
    EXPECT_EQ(h, 13);
    EXPECT_EQ(n, 4);
    EXPECT_EQ(s, 5);
    EXPECT_EQ(ms, 999);
    // A value a hair below midnight rounds to the next day, not to 24:00.
    uint16_t y = 0, m = 0, d = 0;
    // This is about 9 microseconds short of midnight, under half a millisecond. Date and time must
    // round alike, or the pair would read 5 March 00:00, a day early.
    DecodeDate(43895.9999999999, y, m, d);
    DecodeTime(43895.9999999999, h, n, s, ms);
    EXPECT_EQ(d, 6);
    EXPECT_EQ(h, 0);
}

TEST(DateTime, WeekdaysLeapYearsAndMonthLengths) {
    EXPECT_EQ(DayOfWeek(0), 7);                      // Saturday
    EXPECT_EQ(DayOfWeek(EncodeDate(2020, 3, 5)), 5); // Thursday
    // Days run from 1 for Sunday to 7 for Saturday, and a negative serial must still wrap into
    // that range.
    EXPECT_EQ(DayOfWeek(-1), 6);
    EXPECT_TRUE(IsLeapYear(2000));
    EXPECT_FALSE(IsLeapYear(1900));
    EXPECT_FALSE(IsLeapYear(2100));
    EXPECT_TRUE(IsLeapYear(2024));
    EXPECT_EQ(DaysInMonth(2021, 2), 28);
    EXPECT_EQ(DaysInMonth(2020, 2), 29);
    EXPECT_EQ(DaysInMonth(2021, 4), 30);
    EXPECT_EQ(DaysInMonth(2021, 13), 0);
}

TEST(DateTime, NowIsTodayPlusTimeOfDay) {
    const TDateTime before = Now();
    const TDateTime today = Date();
    EXPECT_EQ(today, DateOf(before) >= today ? today : DateOf(before));
    EXPECT_GE(Now(), before);
    EXPECT_LT(Time(), 1.0);
}

} // namespace
