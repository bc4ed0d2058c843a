/*
 * Pins down the date arithmetic of TDtmGnLibre, in the actual calendar and in a commercial one
 * whose months count as 30 days. The functions are called on the class itself, without a module,
 * except in the last test. Expected dates come from the platform's encoders through ymd and at, so
 * the library's more lenient encoder does not judge itself. The groups build on each other: the
 * leap-year rule decides how far EncodeDateC clamps a day, month shifts and month ends meet the
 * same limit, and the commercial day limits account for the day counts tested after them.
 */
#include "gnlibre/dtmgnlibre.h"
#include "platform/error.h"
#include "platform/formatsettings.h"
#include "platform/variant.h"

#include <gtest/gtest.h>

using namespace qv;

namespace {

using Lib = TDtmGnLibre;

// The result has no time of day, so comparing with it also proves that a function dropped the time
// it was given.
TDateTime ymd(int y, int m, int d) {
    return EncodeDate(y, m, d);
}
// Seconds and milliseconds are fixed at 0, and minutes are 0 unless given: at(2021, 7, 15, 13, 30)
// is 13:30 sharp.
TDateTime at(int y, int m, int d, int h, int n = 0) {
    return ComposeDateTime(EncodeDate(y, m, d), EncodeTime(h, n, 0, 0));
}

// Fails when the call returns normally or raises another kind of Exception. ADD_FAILURE does not
// leave the test, so the rows after a failing one still run.
template <typename F> void expectConversionError(F&& call) {
    try {
        call();
        ADD_FAILURE() << "no error";
    } catch (const Exception& e) {
        EXPECT_EQ(e.kind(), ErrorKind::Conversion) << e.what();
    }
}

// The year's divisibility by 4 decides alone. 1900 and 2100 tell this rule from the Gregorian one,
// in which neither is a leap year; EncodeDateC depends on the difference for February of such
// years.
TEST(Calendar, LeapYearsAreEveryFourthYearWithoutCenturyRule) {
    struct Row {
        uint16_t year;
        bool leap;
    };
    const Row rows[] = {{2000, true},  {2024, true},  {2100, true}, {1900, true},
                        {2023, false}, {2021, false}, {2022, false}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.year);
        EXPECT_EQ(Lib::EsBisiesto(r.year), r.leap);
    }
}

TEST(Calendar, PartsAndBoundariesOfYearsAndMonthsDropTheTime) {
    // The time of 13:30 is there to be lost: the four boundary dates below must come back at
    // midnight.
    const TDateTime d = at(2021, 7, 15, 13, 30);
    EXPECT_EQ(Lib::Year(d), 2021);
    EXPECT_EQ(Lib::Month(d), 7);
    EXPECT_EQ(Lib::Day(d), 15);
    EXPECT_EQ(Lib::EneroPrimero(d), ymd(2021, 1, 1));
    EXPECT_EQ(Lib::DiciembreUltimo(d), ymd(2021, 12, 31));
    EXPECT_EQ(Lib::PrimerDiaDelMes(d), ymd(2021, 7, 1));
    EXPECT_EQ(Lib::UltimoDiaDelMes(d), ymd(2021, 7, 31));
}

TEST(Calendar, LastDayOfMonthForEveryDayOfTheMonth) {
    struct Row {
        const char* name;
        int year, month, lastDay;
    };
    const Row rows[] = {{"February 2021", 2021, 2, 28},
                        {"February 2020", 2020, 2, 29},
                        {"December 2021", 2021, 12, 31},
                        {"January 2021", 2021, 1, 31},
                        {"April 2021", 2021, 4, 30}};
    for (const auto& r : rows) {
        // The answer must not depend on the day it starts from, so each day of the month is tried,
        // at 18:00 to show that the time is dropped as well.
        for (int day = 1; day <= r.lastDay; ++day) {
            SCOPED_TRACE(testing::Message() << r.name << " day " << day);
            EXPECT_EQ(Lib::UltimoDiaDelMes(at(r.year, r.month, day, 18)),
                      ymd(r.year, r.month, r.lastDay));
        }
    }
}

// The month is carried into the year first, and the day is clamped to the month that results.
// Month 14 of 2021 with day 31 becomes February 2022 and then the 28th. Month 0 is the December
// before, so month -12 lies twelve months earlier still, in December 2019.
TEST(Calendar, EncodeDateCNormalisesMonthAndClampsDay) {
    struct Row {
        const char* name;
        int16_t year, month, day;
        int y, m, d;
    };
    const Row rows[] = {
        {"31 February of a common year", 2021, 2, 31, 2021, 2, 28},
        {"30 February of a leap year", 2020, 2, 30, 2020, 2, 29},
        {"month 0 is December before", 2021, 0, 15, 2020, 12, 15},
        {"month 14 with day 31", 2021, 14, 31, 2022, 2, 28},
        {"month -12", 2021, -12, 5, 2019, 12, 5},
        {"month -1 is November before", 2021, -1, 10, 2020, 11, 10},
        {"month 13 is January after", 2021, 13, 1, 2022, 1, 1},
        {"month 24 is December after", 2021, 24, 31, 2022, 12, 31},
        {"31 April", 2021, 4, 31, 2021, 4, 30},
        {"31 September", 2021, 9, 31, 2021, 9, 30},
        {"28 February 2100", 2100, 2, 28, 2100, 2, 28},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(Lib::EncodeDateC(r.year, r.month, r.day), ymd(r.y, r.m, r.d));
    }
}

// Clamping covers days up to 31 in shorter months and nothing else: day 0, day 32 and years
// outside 1 to 9999 reach the platform's encoder and raise. By the four-year rule February 2100
// has 29 days, so day 30 is clamped to 29, a date the platform does not know.
TEST(Calendar, DatesThatStillDoNotExistRaiseThePlatformsInvalidDate) {
    struct Row {
        const char* name;
        int16_t year, month, day;
    };
    const Row rows[] = {{"30 February 2100, leap by rule only", 2100, 2, 30},
                        {"29 February 1900", 1900, 2, 29},
                        {"day 0", 2021, 1, 0},
                        {"day 32", 2021, 1, 32},
                        {"year 0", 0, 1, 1},
                        {"year 10000", 10000, 1, 1}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        expectConversionError([&] { Lib::EncodeDateC(r.year, r.month, r.day); });
    }
    // The same limit shows through other functions. One month after 30 January 2100 lands in that
    // February, and even the last day of January 2100 raises, although 31 January exists.
    SCOPED_TRACE("through months and the last day");
    expectConversionError([] { Lib::SumaAFecha(1, u'M', ymd(2100, 1, 30), false); });
    expectConversionError([] { Lib::UltimoDiaDelMes(ymd(2100, 1, 31)); });
}

// One row for both shift functions. The calendar letter matters to SumaAFechaComerc alone, so the
// rows of the plain test leave it at its default.
struct ShiftRow {
    const char* name;
    int16_t amount;
    char16_t unit;
    TDateTime date;
    // When true, the start date moves one day forward before the amount is applied.
    bool adjust;
    TDateTime expected;
    char16_t calendar = u'C';
};

// Letters work in either case where both are tried: M for months, D for days; A and y give years,
// s gives weeks. Days and weeks keep the time of day, months drop it. The adjustment comes first:
// 30 January becomes 31 January, and a month later is 28 February, whereas adjusting last would
// give 1 March. The final row starts before day 0, 30 December 1899, and ends after it with its
// 06:00 intact.
TEST(Calendar, SumaAFechaShiftsByUnit) {
    const ShiftRow rows[] = {
        {"a month from 31 January", 1, u'M', ymd(2021, 1, 31), false, ymd(2021, 2, 28)},
        {"a month back, lower case", -1, u'm', ymd(2021, 3, 31), false, ymd(2021, 2, 28)},
        {"a year from 29 February", 1, u'A', ymd(2020, 2, 29), false, ymd(2021, 2, 28)},
        {"days keep the time, adjusted", 2, u'D', at(2021, 1, 10, 18), true, at(2021, 1, 13, 18)},
        {"years with y", 2, u'y', ymd(2021, 6, 30), false, ymd(2023, 6, 30)},
        {"weeks keep the time", 2, u's', at(2021, 12, 25, 6), false, at(2022, 1, 8, 6)},
        {"days backwards", -10, u'd', ymd(2021, 3, 5), false, ymd(2021, 2, 23)},
        {"months drop the time", 13, u'M', at(2021, 1, 15, 12), false, ymd(2022, 2, 15)},
        {"adjusted before the month", 1, u'M', ymd(2021, 1, 30), true, ymd(2021, 2, 28)},
        {"days across day 0 keep the time", 2, u'D', at(1899, 12, 29, 6), false,
         at(1899, 12, 31, 6)},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(Lib::SumaAFecha(r.amount, r.unit, r.date, r.adjust), r.expected);
    }
}

// In calendar C the days are first added plainly, then one more day is added for each 31st between
// the start and that plain end, both included. 1 March plus 60 is 30 April; 31 March lies between,
// so the result is 1 May. The extra days are not searched again: 1 July plus 60 is 30 August, 31
// July adds one, and the result may rest on 31 August. From 1 January 2021, 365 days pass seven
// 31sts and end on 8 January 2022.
TEST(Calendar, SumaAFechaComercSkipsThe31stsOfItsSpan) {
    const ShiftRow rows[] = {
        {"30 January plus 1", 1, u'D', ymd(2021, 1, 30), false, ymd(2021, 2, 1)},
        {"31 January plus 0", 0, u'D', ymd(2021, 1, 31), false, ymd(2021, 2, 1)},
        {"1 March plus 60", 60, u'D', ymd(2021, 3, 1), false, ymd(2021, 5, 1)},
        {"1 July plus 60, 31 August reached", 60, u'D', ymd(2021, 7, 1), false, ymd(2021, 8, 31)},
        {"a whole year skips seven", 365, u'D', ymd(2021, 1, 1), false, ymd(2022, 1, 8)},
        {"negative amounts skip nothing", -1, u'D', ymd(2021, 4, 1), false, ymd(2021, 3, 31)},
        {"unit letter case does not count", 1, u'd', ymd(2021, 1, 30), false, ymd(2021, 2, 1)},
        {"adjusted day is the span's start", 0, u'D', ymd(2021, 1, 30), true, ymd(2021, 2, 1)},
        {"time of day kept", 1, u'D', at(2021, 3, 30, 18), false, at(2021, 4, 1, 18)},
        {"calendar c in lower case is actual", 1, u'D', ymd(2021, 1, 30), false, ymd(2021, 1, 31),
         u'c'},
        {"calendar A is actual", 1, u'D', ymd(2021, 1, 30), false, ymd(2021, 1, 31), u'A'},
        {"other units as SumaAFecha", 1, u'M', ymd(2021, 1, 31), false, ymd(2021, 2, 28)},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(Lib::SumaAFechaComerc(r.amount, r.unit, r.date, r.adjust, r.calendar),
                  r.expected);
    }
}

// Both functions raise the same message, which names SumaAFecha even when SumaAFechaComerc was
// called, in either calendar and with or without the adjustment.
TEST(Calendar, UnknownUnitRaisesItsMessage) {
    const auto expectUnitError = [](auto&& call) {
        try {
            call();
            ADD_FAILURE() << "no error";
        } catch (const Exception& e) {
            EXPECT_EQ(e.message(), QStringLiteral("Unidad de Tiempo inválida para la función "
                                                  "SumaAFecha"));
            EXPECT_EQ(e.kind(), ErrorKind::General);
        }
    };
    expectUnitError([] { Lib::SumaAFecha(1, u'x', ymd(2021, 1, 1), false); });
    expectUnitError([] { Lib::SumaAFecha(1, u'H', ymd(2021, 1, 1), true); });
    expectUnitError([] { Lib::SumaAFechaComerc(1, u'x', ymd(2021, 1, 1), false, u'C'); });
    expectUnitError([] { Lib::SumaAFechaComerc(1, u'x', ymd(2021, 1, 1), false, u'A'); });
}

// As the end of a span, a 31st or the last day of February becomes day 30; 28 February of a leap
// year is not the last day and stays. As the start of a span, a 31st becomes 30 and February is
// left alone.
TEST(Calendar, CommercialDayNormalisation) {
    struct Row {
        const char* name;
        uint16_t year, month, day;
        uint16_t endDay, startDay; // after ValidarLimFecCalCom, after ...Inic
    };
    const Row rows[] = {
        {"28 February of a common year", 2021, 2, 28, 30, 28},
        {"28 February of a leap year", 2020, 2, 28, 28, 28},
        {"29 February of a leap year", 2020, 2, 29, 30, 29},
        {"31 January", 2021, 1, 31, 30, 30},
        {"30 April", 2021, 4, 30, 30, 30},
        {"15 February", 2021, 2, 15, 15, 15},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        // The functions write their result into these arguments, so they get copies, and year and
        // month are checked to come back unchanged.
        uint16_t y = r.year, m = r.month, d = r.day;
        Lib::ValidarLimFecCalCom(y, m, d);
        EXPECT_EQ(d, r.endDay);
        EXPECT_EQ(y, r.year);
        EXPECT_EQ(m, r.month);
        // The first call may have changed the day. Without this, 28 February 2021 would enter the
        // second call as day 30 and hide that a start day stays 28.
        d = r.day;
        Lib::ValidarLimFecCalComInic(y, m, d);
        EXPECT_EQ(d, r.startDay);
        EXPECT_EQ(y, r.year);
        EXPECT_EQ(m, r.month);
    }
}

// Both ends count, hence the extra 1. Commercially, 31 January to 31 March is 2 * 30 + (30 - 30) +
// 1 = 61, and the single day 28 February 2021 is 30 - 28 + 1 = 3. Anniversaries depart from this:
// 28 February 2021 to 28 February 2024 would be 1081, but DiasEntre gives 1080 and DiasEntreConsol
// 1082; a noon start breaks the match and brings 1081 back.
TEST(Calendar, DaysBetweenInBothCalendars) {
    enum Op { Entre, Consol };
    struct Row {
        const char* name;
        Op op;
        TDateTime ini, fin;
        // The first character selects the calendar, capital C or A; lower case or an empty text
        // gives 0 days instead of an error.
        const char* kind;
        int16_t days;
    };
    const Row rows[] = {
        {"commercial year", Entre, ymd(2021, 1, 1), ymd(2021, 12, 31), "C", 360},
        {"February of a common year", Entre, ymd(2021, 2, 1), ymd(2021, 2, 28), "C", 30},
        {"February of a leap year", Entre, ymd(2020, 2, 1), ymd(2020, 2, 28), "C", 28},
        {"31st to 31st", Entre, ymd(2021, 1, 31), ymd(2021, 3, 31), "C", 61},
        {"one February day", Entre, ymd(2021, 2, 28), ymd(2021, 2, 28), "C", 3},
        {"February anniversary", Entre, ymd(2021, 2, 28), ymd(2024, 2, 28), "C", 1080},
        {"February anniversary, consol", Consol, ymd(2021, 2, 28), ymd(2024, 2, 28), "C", 1082},
        {"time of day breaks the anniversary", Entre, at(2021, 2, 28, 12), ymd(2024, 2, 28), "C",
         1081},
        {"commercial backwards", Entre, ymd(2021, 3, 10), ymd(2021, 3, 1), "C", -8},
        {"31st start, consol", Consol, ymd(2021, 1, 31), ymd(2021, 3, 31), "C", 61},
        {"leap-year anniversary", Entre, ymd(2020, 2, 29), ymd(2021, 2, 27), "C", 360},
        {"leap-year anniversary, consol", Consol, ymd(2020, 2, 29), ymd(2021, 2, 27), "C", 361},
        {"actual backwards is absolute", Entre, ymd(2021, 3, 10), ymd(2021, 3, 1), "A", 10},
        {"actual backwards, consol", Consol, ymd(2021, 3, 10), ymd(2021, 3, 1), "A", -8},
        {"actual one day before, consol", Consol, ymd(2021, 3, 2), ymd(2021, 3, 1), "A", 0},
        {"actual ten days before, consol", Consol, ymd(2021, 3, 11), ymd(2021, 3, 1), "A", -9},
        {"actual drops fractions", Entre, at(2021, 3, 1, 6), at(2021, 3, 2, 18), "A", 2},
        {"actual year", Entre, ymd(2021, 1, 1), ymd(2021, 12, 31), "A", 365},
        {"only the first character counts", Entre, ymd(2021, 1, 1), ymd(2021, 1, 31), "Actual", 31},
        {"lower-case c", Entre, ymd(2021, 1, 1), ymd(2021, 12, 31), "c", 0},
        {"lower-case a, consol", Consol, ymd(2021, 1, 1), ymd(2021, 12, 31), "a", 0},
        {"empty kind", Entre, ymd(2021, 1, 1), ymd(2021, 12, 31), "", 0},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        const QString kind = QString::fromUtf8(r.kind);
        // In the actual calendar the two differ backwards: from 10 to 1 March, DiasEntre takes the
        // distance, 9 + 1 = 10, while DiasEntreConsol keeps the sign, -9 + 1 = -8.
        const int16_t days = r.op == Entre ? Lib::DiasEntre(r.ini, r.fin, kind)
                                           : Lib::DiasEntreConsol(r.ini, r.fin, kind);
        EXPECT_EQ(days, r.days);
    }
}

TEST(Calendar, EsFechaAcceptsWhatConvertsToADateTime) {
    TFormatSettings fs = TFormatSettings::Neutral();
    // Text is read by these settings, so the pattern is fixed here: 15/03/2021 is a date because
    // the day comes first.
    fs.ShortDatePattern = QStringLiteral("dd/mm/yyyy");
    fs.DateSeparator = u'/';
    // Needs a name to live until the end of the test; a temporary would be gone before the rows
    // are checked.
    const ScopedFormatSettings scoped(fs);
    struct Row {
        const char* name;
        Variant value;
        bool isDate;
    };
    // An empty variant and a null differ: the empty one converts to day 0 and passes, the null
    // does not convert. A boolean is refused although plain numbers are accepted.
    const Row rows[] = {
        {"date", Variant::FromDate(ymd(2021, 3, 15)), true},
        {"number", Variant(44270.5), true},
        {"integer", Variant(44270), true},
        {"text in the short date format", Variant("15/03/2021"), true},
        {"empty counts as day 0", Variant(), true},
        {"text that is no date", Variant("abc"), false},
        {"impossible date", Variant("31/02/2021"), false},
        {"null", Variant::Null(), false},
        {"boolean", Variant(true), false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(Lib::EsFecha(r.value), r.isDate);
    }
}

TEST(Calendar, MonthNamesFullOrAbbreviated) {
    const char* const full[] = {"ENERO",      "FEBRERO", "MARZO",     "ABRIL",
                                "MAYO",       "JUNIO",   "JULIO",     "AGOSTO",
                                "SEPTIEMBRE", "OCTUBRE", "NOVIEMBRE", "DICIEMBRE"};
    const char* const shortNames[] = {"ENE", "FEB", "MAR", "ABR", "MAY", "JUN",
                                      "JUL", "AGO", "SEP", "OCT", "NOV", "DIC"};
    for (int16_t m = 1; m <= 12; ++m) {
        SCOPED_TRACE(m);
        EXPECT_EQ(Lib::NombreMes(m, u'C'), QString::fromLatin1(full[m - 1]));
        EXPECT_EQ(Lib::NombreMes(m, u'A'), QString::fromLatin1(shortNames[m - 1]));
    }
    // The capital C alone gives the full name; its lower case falls to the abbreviation.
    EXPECT_EQ(Lib::NombreMes(9, u'c'), QStringLiteral("SEP"));
    // Months outside 1 to 12 give an empty text and raise nothing.
    for (const int16_t m : {0, 13, -1}) {
        SCOPED_TRACE(m);
        EXPECT_TRUE(Lib::NombreMes(m, u'C').isEmpty());
    }
}

TEST(Calendar, ModuleOffersTheCalendarToItsOwner) {
    QObject owner;
    // The owner deletes the module when it leaves scope, so the test must not delete it.
    auto* lib = new TDtmGnLibre(&owner);
    EXPECT_EQ(lib->parent(), &owner);
    EXPECT_EQ(lib->SumaAFecha(1, u'M', ymd(2021, 1, 31), false), ymd(2021, 2, 28));
}

} // namespace
