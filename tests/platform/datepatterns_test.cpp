/*
 * Checks date-time values written as text through letter patterns, and text read back into values.
 * Most tests walk a table of rows: each row supplies an input and the expected result, and its
 * name goes into the trace so that a failure can be tied to it. Format settings are passed
 * explicitly to nearly every call, which keeps results independent of the machine; one test covers
 * the overloads that take none. Failed reads are checked for both forms, the ones that return
 * false and the ones that throw. The last test joins the two directions by writing values across
 * the calendar and reading them back.
 */
#include "platform/datepatterns.h"
#include "platform/error.h"

#include <cmath>
#include <functional>
#include <gtest/gtest.h>
#include <optional>

using namespace qv;

namespace {

// Day and time go through ComposeDateTime rather than being added, because before day zero the
// fraction still counts forward. Day -1 at 06:00 is -1.25, while -1 + 0.25 would give -0.75, a
// time on day 0.
TDateTime at(int year, int month, int day, int hour = 0, int minute = 0, int second = 0,
             int msec = 0) {
    return ComposeDateTime(EncodeDate(year, month, day), EncodeTime(hour, minute, second, msec));
}

TDateTime timeOnly(int hour, int minute, int second = 0, int msec = 0) {
    return EncodeTime(hour, minute, second, msec);
}

int currentYear() {
    uint16_t y = 0, m = 0, d = 0;
    DecodeDate(Date(), y, m, d);
    return y;
}

// Day-first settings with English names, whatever the machine's locale.
TFormatSettings neutral() {
    return TFormatSettings::Neutral();
}

// Changes the pattern alone, so the separators stay neutral. In the reading tests this pattern
// decides the order in which day, month and year are taken from the text.
TFormatSettings withShortDate(const QString& pattern) {
    TFormatSettings fs = neutral();
    fs.ShortDatePattern = pattern;
    return fs;
}

// Times are fractions of a day held in floating point, so two routes to the same instant can
// differ in the last bits. Rounding to whole milliseconds lets the tests compare them exactly.
long long inMsecs(TDateTime value) {
    return std::llround(value * kMSecsPerDay);
}

struct FormatRow {
    const char* name;
    const char* pattern;
    TDateTime value;
    const char* expected;
};

TEST(DatePatterns, FormatsTokensWithNeutralSettings) {
    // Hour 13 tells 24-hour output from 12-hour output, and the 7 milliseconds show whether
    // padding is applied: z gives 7, zzz gives 007.
    const TDateTime thursday = at(2020, 3, 5, 13, 4, 5, 7);
    // Half past midnight covers the other 12-hour edge, where hour 0 has to be written as 12.
    const TDateTime morning = at(2020, 3, 5, 0, 30);
    const TDateTime midnight = at(2020, 3, 5);
    // The letter m depends on context: it means minutes when the token before it is h, even with a
    // quoted literal between them, and the month otherwise. So hh:mm gives 13:04, but in "hh dd
    // mm" the day token breaks the link and mm gives 03. An unquoted am/pm marker also changes the
    // h before it to 12-hour form, turning 13 into 1.
    const FormatRow rows[] = {
        {"worked example", "dd/mm/yyyy hh:nn:ss", at(2020, 3, 5, 13, 4, 5), "05/03/2020 13:04:05"},
        {"upper-case tokens", "DD/MM/YYYY HH:NN", thursday, "05/03/2020 13:04"},
        {"short tokens", "d/m/yy h:n:s z", thursday, "5/3/20 13:4:5 7"},
        {"milliseconds padded", "ss.zzz", thursday, "05.007"},
        {"three y are four digits", "yyy", thursday, "2020"},
        {"names", "ddd dddd mmm mmmm", thursday, "Thu Thursday Mar March"},
        {"m right after h is minutes", "hh:mm", thursday, "13:04"},
        {"m after h across a quoted literal", "h 'h' mm", thursday, "13 h 04"},
        {"m before h is a month", "mm hh", thursday, "03 13"},
        {"m after a day token is a month", "hh dd mm", thursday, "13 05 03"},
        {"am/pm in the afternoon", "h:nn am/pm", thursday, "1:04 pm"},
        {"AM/PM keeps the pattern's case", "hh:nn AM/PM", morning, "12:30 AM"},
        {"mixed-case marker", "h Am/Pm", thursday, "1 Pm"},
        {"a/p", "h a/p", morning, "12 a"},
        {"noon is 12 pm", "h am/pm", at(2020, 3, 5, 12, 0), "12 pm"},
        {"ampm writes the settings' strings", "h ampm", thursday, "1 PM"},
        {"quoted marker leaves 24 hours", "hh 'am/pm'", thursday, "13 am/pm"},
        {"a lone a is copied", "h a", thursday, "13 a"},
        {"double-quoted literal", "\"dia\" d", thursday, "dia 5"},
        {"unterminated quote runs to the end", "d 'mm", thursday, "5 mm"},
        {"unknown letters and signs copied", "yyyy-mm-dd x!", thursday, "2020-03-05 x!"},
        {"c with a time", "c", at(2020, 3, 5, 13, 4, 5), "05/03/2020 13:04:05"},
        {"c at midnight", "c", midnight, "05/03/2020"},
        {"empty pattern is c", "", midnight, "05/03/2020"},
        {"short and long date", "ddddd|dddddd", thursday, "05/03/2020|Thursday, 5 March 2020"},
        {"short and long time", "t|tt", thursday, "13:04|13:04:05"},
        {"before day zero the time runs forward", "dd/mm/yyyy hh:nn", -1.25, "29/12/1899 06:00"},
        {"first year", "dd/mm/yyyy yy", at(1, 1, 1), "01/01/0001 01"},
        {"time of a value outside the calendar", "hh:nn", 5000000.5, "12:00"},
    };
    const TFormatSettings fs = neutral();
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(FormatDateTime(QString::fromUtf8(r.pattern), r.value, fs),
                  QString::fromUtf8(r.expected));
    }
}

TEST(DatePatterns, FormatsWithTheSettingsSeparatorsNamesAndNesting) {
    const TDateTime value = at(2020, 3, 5, 13, 4, 5);

    // In a pattern, / and : stand for the separators in the settings and are not copied as they
    // are, so the same pattern now gives dashes and dots.
    TFormatSettings dotted = neutral();
    dotted.DateSeparator = QLatin1Char('-');
    dotted.TimeSeparator = QLatin1Char('.');
    EXPECT_EQ(FormatDateTime(QStringLiteral("dd/mm/yyyy hh:nn:ss"), value, dotted),
              QStringLiteral("05-03-2020 13.04.05"));

    const TFormatSettings spanish = TFormatSettings::FromLocale(QStringLiteral("es_CO.UTF-8"));
    EXPECT_EQ(FormatDateTime(QStringLiteral("mmmm"), value, spanish), QStringLiteral("marzo"));
    // The word has to be quoted, since a bare d would be taken as a day token.
    EXPECT_EQ(FormatDateTime(QStringLiteral("dddd d \"de\" mmmm"), value, spanish),
              QStringLiteral("jueves 5 de marzo"));

    // Settings whose patterns name each other must not loop.
    TFormatSettings looping = neutral();
    // Here c leads to the short date, which is c again, and to the long time, which is tt again.
    // Neither ever reaches a real token, so nothing but blanks may come out.
    looping.ShortDatePattern = QStringLiteral("c");
    looping.LongTimePattern = QStringLiteral("tt");
    EXPECT_TRUE(FormatDateTime(QStringLiteral("c"), value, looping).trimmed().isEmpty());

    EXPECT_THROW(FormatDateTime(QStringLiteral("dd"), NAN, neutral()), Exception);
    try {
        // One day past the upper limit has no year to write, so a date token must fail. A pattern
        // with time tokens alone still works outside the calendar, as the 5000000.5 row above
        // shows.
        FormatDateTime(QStringLiteral("yyyy"), kMaxDateTime + 1, neutral());
        // Reached when nothing was thrown; without it a missing exception would pass unnoticed.
        ADD_FAILURE() << "no error";
    } catch (const Exception& e) {
        EXPECT_EQ(e.kind(), ErrorKind::Conversion);
    }
}

TEST(DatePatterns, ShortFormsUseTheProcessWideSettings) {
    TFormatSettings fs = neutral();
    fs.DateSeparator = QLatin1Char('.');
    // The calls below pass no settings, so the dot can reach them only through this object. Keep
    // it named and alive until the last of them.
    ScopedFormatSettings scoped(fs);
    const TDateTime value = at(2020, 3, 5, 13, 4, 5);
    EXPECT_EQ(DateToStr(value), QStringLiteral("05.03.2020"));
    EXPECT_EQ(TimeToStr(value), QStringLiteral("13:04:05"));
    EXPECT_EQ(DateTimeToStr(value), QStringLiteral("05.03.2020 13:04:05"));
    EXPECT_EQ(FormatDateTime(QStringLiteral("dd/mm"), value), QStringLiteral("05.03"));
    EXPECT_EQ(StrToDateTime(QStringLiteral("05.03.2020 13:04:05")), value);
    EXPECT_EQ(StrToDate(QStringLiteral("05.03.2020")), at(2020, 3, 5));
}

// Each row carries its own settings because the same text can be valid under one order and refused
// under another: 25/03/2020 reads day first, but month first it would need a month 25.
struct ReadRow {
    const char* name;
    const char* text;
    TFormatSettings fs;
    std::optional<TDateTime> expected; // none: the text must be refused
};

TEST(DatePatterns, ReadsDatesAndTimes) {
    const TFormatSettings dmy = neutral();
    const TFormatSettings mdy = withShortDate(QStringLiteral("m/d/yyyy"));
    const TFormatSettings ymd = withShortDate(QStringLiteral("yyyy/mm/dd"));
    // The quoted d comes before the year. If it were counted as a day token the order would become
    // day first, and 2020/03/05 could not be read.
    const TFormatSettings quotedFirst = withShortDate(QStringLiteral("'d' yyyy/mm/dd"));
    const TFormatSettings spanish = TFormatSettings::FromLocale(QStringLiteral("es_CO.UTF-8"));
    const TDateTime march5 = at(2020, 3, 5);
    const ReadRow rows[] = {
        {"DMY", "05/03/2020", dmy, march5},
        {"DMY single digits", "5/3/2020", dmy, march5},
        {"MDY", "03/05/2020", mdy, march5},
        {"YMD", "2020/03/05", ymd, march5},
        {"quoted letters do not set the order", "2020/03/05", quotedFirst, march5},
        {"date and time", "05/03/2020 13:04:05.123", dmy, at(2020, 3, 5, 13, 4, 5, 123)},
        {"hour only", "05/03/2020 13", dmy, at(2020, 3, 5, 13)},
        {"PM marker", "5/3/2020 1:04 PM", dmy, at(2020, 3, 5, 13, 4)},
        {"lower-case am at twelve", "5/3/2020 12:30am", dmy, at(2020, 3, 5, 0, 30)},
        {"marker before the hour", "5/3/2020 PM 1:04", dmy, at(2020, 3, 5, 13, 4)},
        {"locale marker typed with a plain space", "5/03/2020 1:04 p. m.", spanish,
         at(2020, 3, 5, 13, 4)},
        {"locale decimal separator before msecs", "5/03/2020 1:04:05,250", spanish,
         at(2020, 3, 5, 1, 4, 5, 250)},
        {"surrounding blanks and tabs", " \t05/03/2020   13:04 \n", dmy, at(2020, 3, 5, 13, 4)},
        {"time only is on day 0", "13:04", dmy, timeOnly(13, 4)},
        {"time only with marker", "1:04:05 pm", dmy, timeOnly(13, 4, 5)},
        {"leap day", "29/02/2024", dmy, at(2024, 2, 29)},
        {"before day zero", "29/12/1899 06:00", dmy, -1.25},
        {"four-digit year is taken as written", "01/01/0020", dmy, at(20, 1, 1)},
        {"31 February", "31/02/2021", dmy, std::nullopt},
        {"29 February of a common year", "29/02/2021", dmy, std::nullopt},
        {"month 13", "01/13/2020", dmy, std::nullopt},
        {"day-first text under MDY", "25/03/2020", mdy, std::nullopt},
        {"year 0", "01/01/0000", dmy, std::nullopt},
        {"hour 24", "05/03/2020 24:00", dmy, std::nullopt},
        {"minute 60", "05/03/2020 13:60", dmy, std::nullopt},
        {"13 PM", "05/03/2020 13:04 PM", dmy, std::nullopt},
        {"0 AM", "05/03/2020 0:04 AM", dmy, std::nullopt},
        {"wrong date separator", "05-03-2020", dmy, std::nullopt},
        {"five-digit number", "05/03/20201", dmy, std::nullopt},
        {"trailing text", "05/03/2020 13:04 x", dmy, std::nullopt},
        {"fourth time field", "05/03/2020 13:04:05:06", dmy, std::nullopt},
        {"marker without a time", "05/03/2020 PM", dmy, std::nullopt},
        {"separator without minutes", "13:", dmy, std::nullopt},
        {"letters", "ayer", dmy, std::nullopt},
        {"empty", "", dmy, std::nullopt},
        {"blank", " \t ", dmy, std::nullopt},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        const QString text = QString::fromUtf8(r.text);
        // No row expects -7, so finding it after a refused read proves that the output was not
        // touched.
        TDateTime result = -7;
        const bool ok = TryStrToDateTime(text, result, r.fs);
        // This must be an ASSERT: going on after a mismatch could dereference an empty expected
        // value below. The empty pattern in the message acts as c and prints whatever date was
        // read.
        ASSERT_EQ(ok, r.expected.has_value()) << FormatDateTime({}, result, dmy).toStdString();
        if (ok)
            EXPECT_EQ(inMsecs(result), inMsecs(*r.expected));
        else
            EXPECT_EQ(result, -7) << "a failed read leaves the result alone";
    }
}

// Two-digit years fall in a window of 100 years, from 50 back to 49 ahead, so each ending matches
// exactly one year. If the current year were 2030, 79 would mean 2079 and 80 would mean 1980. The
// texts are built from the clock so that the test holds in any year.
TEST(DatePatterns, ShortYearsFallWithinFiftyYearsAndMissingYearIsCurrent) {
    const int year = currentYear();
    struct Row {
        const char* name;
        QString text;
        int expectedYear;
    };
    const Row rows[] = {
        {"49 years ahead",
         QStringLiteral("01/06/%1").arg((year + 49) % 100, 2, 10, QLatin1Char('0')), year + 49},
        {"50 years back",
         QStringLiteral("01/06/%1").arg((year + 50) % 100, 2, 10, QLatin1Char('0')), year - 50},
        {"three digits are as written", QStringLiteral("01/06/020"), 20},
        {"no year", QStringLiteral("01/06"), year},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(StrToDate(r.text, neutral()), EncodeDate(r.expectedYear, 6, 1));
    }
    // One digit is a two-digit year too.
    uint16_t y = 0, m = 0, d = 0;
    DecodeDate(StrToDate(QStringLiteral("01/06/5"), neutral()), y, m, d);
    // The century depends on when the test runs, so the ending and the window are checked instead
    // of a fixed year.
    EXPECT_EQ(y % 100, 5);
    EXPECT_GE(y, year - 50);
    EXPECT_LE(y, year + 49);
    // Without a year, month-first orders read month then day, also for YMD.
    const TDateTime june1 = EncodeDate(year, 6, 1);
    // Day-first settings would take the same text as 6 January, so 1 June proves that the order
    // was followed.
    EXPECT_EQ(StrToDate(QStringLiteral("6/1"), withShortDate(QStringLiteral("m/d/yyyy"))), june1);
    EXPECT_EQ(StrToDate(QStringLiteral("6/1"), withShortDate(QStringLiteral("yyyy/mm/dd"))), june1);
}

TEST(DatePatterns, StrToDateRefusesATimeOfDay) {
    const TFormatSettings fs = neutral();
    EXPECT_EQ(StrToDate(QStringLiteral(" 05/03/2020 "), fs), at(2020, 3, 5));
    // Shared by the three refused reads, so a write by any of them would show in the final check.
    TDateTime result = -7;
    EXPECT_FALSE(TryStrToDate(QStringLiteral("05/03/2020 13:04"), result, fs));
    EXPECT_FALSE(TryStrToDate(QStringLiteral("13:04"), result, fs));
    EXPECT_FALSE(TryStrToDate(QStringLiteral("  "), result, fs));
    EXPECT_EQ(result, -7);
}

// The message must quote the text exactly as it was passed, blanks included, and its wording
// differs between date and date-time reads.
TEST(DatePatterns, FailuresRaiseConversionErrorsNamingTheText) {
    const TFormatSettings fs = neutral();
    struct Row {
        const char* name;
        // The lambdas hold a reference to the settings, which are declared before the table and so
        // outlive it.
        std::function<void()> call;
        const char* message;
    };
    const Row rows[] = {
        {"impossible date", [&] { StrToDate(QStringLiteral("31/02/2021"), fs); },
         "'31/02/2021' no es una fecha válida"},
        {"date with a time", [&] { StrToDate(QStringLiteral("05/03/2020 13:04"), fs); },
         "'05/03/2020 13:04' no es una fecha válida"},
        {"blank date-time", [&] { StrToDateTime(QStringLiteral(" "), fs); },
         "' ' no es una fecha y hora válida"},
        {"impossible date-time", [&] { StrToDateTime(QStringLiteral("31/02/2021 10:00"), fs); },
         "'31/02/2021 10:00' no es una fecha y hora válida"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        try {
            r.call();
            ADD_FAILURE() << "no error";
        } catch (const Exception& e) {
            EXPECT_EQ(e.kind(), ErrorKind::Conversion);
            EXPECT_EQ(e.message(), QString::fromUtf8(r.message));
        }
    }
}

TEST(DatePatterns, WrittenDateTimesReadBackToTheMillisecond) {
    const TFormatSettings fs = neutral();
    const QString pattern = QStringLiteral("dd/mm/yyyy hh:nn:ss.zzz");
    // The casts drop any fraction, so the loop steps through whole days and the time of day comes
    // from msec alone.
    const long long firstDay = static_cast<long long>(kMinDateTime);
    const long long lastDay = static_cast<long long>(kMaxDateTime);
    const long long msecsPerDay = static_cast<long long>(kMSecsPerDay);
    int checked = 0;
    // Days spread over the whole calendar, each with a different time of day.
    for (long long day = firstDay; day <= lastDay; day += 997, ++checked) {
        // In C++ the remainder of a negative number is not positive, so a day's length is added
        // and the remainder taken again. For day -1, -7919 becomes 86392081, which is
        // 23:59:52.081.
        const long long msec = (day * 7919 % msecsPerDay + msecsPerDay) % msecsPerDay;
        const TDateTime value = ComposeDateTime(static_cast<double>(day), msec / kMSecsPerDay);
        const QString text = FormatDateTime(pattern, value, fs);
        TDateTime back = 0;
        ASSERT_TRUE(TryStrToDateTime(text, back, fs)) << text.toStdString();
        ASSERT_EQ(inMsecs(back), inMsecs(value)) << text.toStdString();
    }
    // Covers both ends of the calendar, a negative value with a time, day zero at midnight, and
    // the last millisecond of a day, where rounding up would spill into the next date.
    const TDateTime edges[] = {kMinDateTime, kMaxDateTime, -1.25, 0,
                               at(2020, 3, 5, 23, 59, 59, 999)};
    for (TDateTime value : edges) {
        const QString text = FormatDateTime(pattern, value, fs);
        EXPECT_EQ(inMsecs(StrToDateTime(text, fs)), inMsecs(value)) << text.toStdString();
    }
    // Guards against a loop that ends early and proves little: more than 3000 steps of 997 days
    // need a calendar spanning at least 2,991,000 days.
    EXPECT_GT(checked, 3000);
}

} // namespace
