/*
 * Exercises the numbered stopwatches of TDtmGnLibre and its helpers for adding to a time and
 * writing a span as text. The stopwatches are static state shared by the whole process, so a test
 * starts the number it measures before relying on it, and number 4 is left alone to show an
 * unstarted slot. Readings are differences of date-times, counted in days, and are compared with
 * fractions of kOneSecond. The time helpers keep no state between the calls made here and are
 * driven by tables of rows.
 */
#include "gnlibre/dtmgnlibre.h"
#include "platform/error.h"

#include <chrono>
#include <gtest/gtest.h>
#include <thread>

using namespace qv;

namespace {

using Lib = TDtmGnLibre;

// Date-times count days, so one second is a day divided by 86400.
constexpr double kOneSecond = 1.0 / 86400.0;

// Gives a fraction of a day, 0.5 for noon, so rows can add it to a date or negate it to make a
// backward span.
TDateTime hms(int h, int n, int s, int ms = 0) {
    return EncodeTime(h, n, s, ms);
}

// Stopwatch 4 is never started in this file: it shows the zero start of the table.
constexpr uint8_t kNeverStarted = 4;

// The start action returns the moment it stored, which must lie between the clock readings taken
// before and after the call.
TEST(Stopwatch, StartingThenReadingGivesAlmostNothing) {
    const TDateTime before = Now();
    const TDateTime started = Lib::Cronometro(3, u'I');
    EXPECT_GE(started, before);
    EXPECT_LE(started, Now());
    const double elapsed = Lib::GetTiempoCronometro(3);
    EXPECT_GE(elapsed, 0.0);
    EXPECT_LT(elapsed, kOneSecond);
}

// A reading is the present moment minus the stored start. With a start of zero nothing is
// subtracted, and the result is the current date-time itself.
TEST(Stopwatch, NeverStartedReadsAsTheCurrentDateTime) {
    const TDateTime before = Now();
    const double reading = Lib::Cronometro(kNeverStarted, u'R');
    EXPECT_GE(reading, before);
    EXPECT_LE(reading, Now());
}

// The sleep lasts at least 30 ms and the limit is 25 ms, which leaves room for a coarse clock.
// After the second start the reading must fall below that same limit, so the earlier start has
// been replaced and not added to.
TEST(Stopwatch, ReadingMeasuresSinceTheLastStart) {
    Lib::IniciarCronometro(5);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_GE(Lib::GetTiempoCronometro(5), 0.025 * kOneSecond);
    Lib::IniciarCronometro(5);
    EXPECT_LT(Lib::GetTiempoCronometro(5), 0.025 * kOneSecond);
}

// Action letters are case-sensitive: u'i' and u'r' are refused just like u'X'. The 30 ms pause
// before the calls is what lets the last check notice a refused action that still stored a new
// start.
TEST(Stopwatch, InvalidActionsRaiseTheirMessageAndStoreNothing) {
    Lib::IniciarCronometro(2);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    for (const char16_t action : {u'i', u'r', u'X', u' '}) {
        SCOPED_TRACE(QString(QChar(action)).toStdString());
        try {
            Lib::Cronometro(2, action);
            ADD_FAILURE() << "no error";
        } catch (const Exception& e) {
            EXPECT_EQ(e.message(), QStringLiteral("Accion inválida para la función Cronometro"));
            EXPECT_EQ(e.kind(), ErrorKind::General);
        }
    }
    EXPECT_GE(Lib::GetTiempoCronometro(2), 0.025 * kOneSecond) << "the start was overwritten";
}

// Valid numbers run from 1 to 5. The values tried are the neighbours of both ends and the largest
// one the parameter type can hold.
TEST(Stopwatch, NumbersOutsideTheTableAreRefused) {
    for (const uint8_t number : {0, 6, 255}) {
        SCOPED_TRACE(number);
        try {
            Lib::IniciarCronometro(number);
            ADD_FAILURE() << "no error";
        } catch (const Exception& e) {
            EXPECT_EQ(e.kind(), ErrorKind::ListIndex);
        }
    }
}

TEST(Stopwatch, TwoThreadsStartAndReadAtOnce) {
    // Thread A restarts stopwatch 1 while thread B reads it; both restart and read 2. Every
    // reading must be a recent start: a torn or lost slot would read as days or years.
    Lib::IniciarCronometro(1);
    Lib::IniciarCronometro(2);
    constexpr int kRounds = 20000;
    // The lower bound is below zero because another thread may restart the stopwatch while a
    // reading is in progress, which can put the start slightly after the moment it is compared
    // with.
    const auto plausible = [](double reading) {
        return reading > -kOneSecond && reading < 10 * kOneSecond;
    };
    // Each thread writes only its own counter, and both are read after the joins, so the counting
    // needs no lock and adds no synchronisation that could hide a race in the stopwatches.
    int badA = 0;
    int badB = 0;
    std::thread a([&] {
        for (int i = 0; i < kRounds; ++i) {
            Lib::IniciarCronometro(1);
            Lib::IniciarCronometro(2);
            badA += !plausible(Lib::GetTiempoCronometro(2));
        }
    });
    std::thread b([&] {
        for (int i = 0; i < kRounds; ++i) {
            badB += !plausible(Lib::GetTiempoCronometro(1));
            Lib::IniciarCronometro(2);
            badB += !plausible(Lib::GetTiempoCronometro(2));
        }
    });
    a.join();
    b.join();
    EXPECT_EQ(badA, 0);
    EXPECT_EQ(badB, 0);
    EXPECT_TRUE(plausible(Lib::GetTiempoCronometro(1)));
}

// The amount goes to one part of the time, and any excess moves to the next larger one: 15 + 50
// minutes is 65, so 5 minutes stay and the hour rises to 11. The date is dropped even when the
// unit letter is unknown and nothing is added.
TEST(Stopwatch, SumaATiempoAddsToOnePartAndCarriesUpward) {
    struct Row {
        const char* name;
        int16_t amount;
        char16_t unit;
        TDateTime time;
        TDateTime expected;
    };
    const TDateTime someDay = EncodeDate(2021, 5, 5);
    // In the second row 500 + 700 ms leaves 200 and carries a second; 59 + 1 seconds then leaves 0
    // and carries a minute, giving 10:16:00.200.
    const Row rows[] = {
        {"minutes carry into the hour", 50, u'M', hms(10, 15, 30), hms(11, 5, 30)},
        {"milliseconds carry twice, lower case", 700, u'l', hms(10, 15, 59, 500),
         hms(10, 16, 0, 200)},
        {"seconds carry up to the hour", 1, u'S', hms(10, 59, 59), hms(11, 0, 0)},
        {"hours in lower case", 1, u'h', hms(10, 0, 0), hms(11, 0, 0)},
        {"minutes down", -10, u'M', hms(10, 30, 0), hms(10, 20, 0)},
        {"down to zero exactly", -30, u'm', hms(10, 30, 0), hms(10, 0, 0)},
        {"date is dropped", 1, u'H', someDay + hms(8, 0, 0), hms(9, 0, 0)},
        {"other letters add nothing", 5, u'x', someDay + hms(10, 15, 30), hms(10, 15, 30)},
        {"large amounts", 32767, u'L', hms(0, 0, 0), hms(0, 0, 32, 767)},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_DOUBLE_EQ(Lib::SumaATiempo(r.amount, r.unit, r.time), r.expected);
    }
}

// Carrying works upward only. Taking 10 minutes from 10:05 leaves -5 minutes, which is refused
// instead of becoming 9:55, and an hour that reaches 24 does not wrap to the next day.
TEST(Stopwatch, SumaATiempoOutsideTheDayIsAnInvalidTime) {
    struct Row {
        const char* name;
        int16_t amount;
        char16_t unit;
        TDateTime time;
    };
    const Row rows[] = {
        {"an hour past 23", 1, u'h', hms(23, 30, 0)},
        {"minutes carried into hour 24", 30, u'M', hms(23, 30, 0)},
        {"minutes below zero", -10, u'M', hms(10, 5, 0)},
        {"milliseconds below zero", -1, u'L', hms(10, 0, 0)},
        {"a whole second below zero is no borrow", -1000, u'L', hms(10, 0, 1)},
        {"hours below zero", -11, u'H', hms(10, 0, 0)},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        try {
            Lib::SumaATiempo(r.amount, r.unit, r.time);
            ADD_FAILURE() << "no error";
        } catch (const Exception& e) {
            EXPECT_EQ(e.kind(), ErrorKind::Conversion);
            // Only the beginning of the message is fixed here, so text after it may vary.
            EXPECT_TRUE(e.message().startsWith(QStringLiteral("Hora inválida"))) << e.what();
        }
    }
}

// Each part is cut toward zero and carries its own sign: a span of -90 seconds reads -1M:-30S,
// while parts that are zero show no sign.
TEST(Stopwatch, TimeEllapsedWritesDaysHoursMinutesSeconds) {
    struct Row {
        const char* name;
        TDateTime span;
        const char* text;
    };
    const Row rows[] = {
        {"all four parts", 1 + hms(2, 3, 4, 900), "1D:2H:3M:4S."},
        {"milliseconds dropped", hms(0, 0, 59, 999), "0D:0H:0M:59S."},
        {"25 hours", 1 + hms(1, 0, 0), "1D:1H:0M:0S."},
        {"end 90 seconds before start", -hms(0, 1, 30), "0D:0H:-1M:-30S."},
        {"equal date-times", 0, "0D:0H:0M:0S."},
        {"exactly 3 days", 3, "3D:0H:0M:0S."},
        {"negative days and hours", -(1 + hms(2, 0, 0)), "-1D:-2H:0M:0S."},
        {"long runs", 400 + hms(23, 59, 59), "400D:23H:59M:59S."},
    };
    // Starts like a real run's: the span between two distant date-times is not exact.
    const TDateTime starts[] = {EncodeDate(2021, 3, 1), EncodeDate(2021, 3, 1) + hms(8, 0, 0),
                                EncodeDate(2099, 12, 31) + hms(23, 59, 59, 999)};
    for (const auto& r : rows) {
        // Adding the span to a large date loses low bits, so 3 days may come back a hair short;
        // cutting that raw value would read 2D:23H:59M:59S. Rounding to whole seconds is no way
        // out either, since 59.999 seconds must still read 59S.
        for (const TDateTime start : starts) {
            SCOPED_TRACE(testing::Message() << r.name << " from " << start);
            EXPECT_EQ(Lib::TimeEllapsed(start, start + r.span), QString::fromLatin1(r.text));
        }
    }
}

} // namespace
