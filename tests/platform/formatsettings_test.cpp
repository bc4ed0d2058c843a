/*
 * Checks how format settings are derived from a locale name, from the process environment and
 * through a scoped override, and how date patterns are widened to two digits. The environment and
 * scoped cases touch state shared by the whole process, so each puts back what it found.
 * Expectations are non-fatal, so a failed one still lets the restoring code run.
 */
#include "platform/formatsettings.h"

#include <cstdlib>
#include <gtest/gtest.h>

using namespace qv;

namespace {

TEST(FormatSettings, NeutralLocales) {
    for (const char* name : {"C", "POSIX", "C.UTF-8", ""}) {
        SCOPED_TRACE(name);
        const TFormatSettings fs = TFormatSettings::FromLocale(QString::fromLatin1(name));
        EXPECT_EQ(fs.ShortDatePattern, QStringLiteral("dd/mm/yyyy"));
        EXPECT_EQ(fs.DecimalSeparator, QLatin1Char('.'));
        EXPECT_EQ(fs.ThousandSeparator, QLatin1Char(','));
        EXPECT_EQ(fs.LongMonthNames.value(0), QStringLiteral("January"));
    }
}

TEST(FormatSettings, SpanishLocaleGivesDayFirstDatesCommaDecimalsAndSpanishNames) {
    const TFormatSettings fs = TFormatSettings::FromLocale(QStringLiteral("es_CO.UTF-8"));
    EXPECT_EQ(fs.DecimalSeparator, QLatin1Char(','));
    EXPECT_EQ(fs.ThousandSeparator, QLatin1Char('.'));
    EXPECT_EQ(fs.DateSeparator, QLatin1Char('/'));
    // Only the pattern's ends are checked, leaving its middle and the width of the day free.
    EXPECT_TRUE(fs.ShortDatePattern.startsWith(QLatin1Char('d')))
        << fs.ShortDatePattern.toStdString();
    EXPECT_TRUE(fs.ShortDatePattern.endsWith(QStringLiteral("yyyy")));
    EXPECT_TRUE(fs.LongTimePattern.contains(QStringLiteral("nn")))
        << fs.LongTimePattern.toStdString();
    // Month names count from zero, so 2 is March; day names start at Sunday. Lowercasing makes the
    // comparison ignore capitalisation.
    EXPECT_EQ(fs.LongMonthNames.value(2).toLower(), QStringLiteral("marzo"));
    EXPECT_EQ(fs.LongDayNames.value(0).toLower(), QStringLiteral("domingo"));
}

TEST(FormatSettings, EnvironmentCategoriesAreReadInOrder) {
    const QByteArray savedAll = qgetenv("LC_ALL"), savedNum = qgetenv("LC_NUMERIC"),
                     savedTime = qgetenv("LC_TIME"), savedLang = qgetenv("LANG");
    qunsetenv("LC_ALL");
    qputenv("LANG", "en_US.UTF-8");
    qputenv("LC_NUMERIC", "de_DE.UTF-8");
    // With LC_ALL and LC_TIME both unset, month names have to fall back to LANG, while LC_NUMERIC
    // still decides the decimal separator.
    qunsetenv("LC_TIME");
    TFormatSettings fs = TFormatSettings::FromEnvironment();
    EXPECT_EQ(fs.DecimalSeparator, QLatin1Char(','));                 // from LC_NUMERIC
    EXPECT_EQ(fs.LongMonthNames.value(0), QStringLiteral("January")); // from LANG
    // LC_ALL outranks LANG, so the month turns from January to enero though LANG is still en_US.
    qputenv("LC_ALL", "es_ES.UTF-8");
    fs = TFormatSettings::FromEnvironment();
    EXPECT_EQ(fs.LongMonthNames.value(0).toLower(), QStringLiteral("enero"));
    // A null value means the variable was unset, which differs from set but empty, so it is
    // removed again.
    auto restore = [](const char* n, const QByteArray& v) {
        if (v.isNull())
            qunsetenv(n);
        else
            qputenv(n, v);
    };
    restore("LC_ALL", savedAll);
    restore("LC_NUMERIC", savedNum);
    restore("LC_TIME", savedTime);
    restore("LANG", savedLang);
}

TEST(FormatSettings, ScopedSettingsAreRestored) {
    const QChar before = FormatSettings().DecimalSeparator;
    {
        TFormatSettings fs = FormatSettings();
        fs.DecimalSeparator = QLatin1Char('#');
        ScopedFormatSettings scoped(fs);
        EXPECT_EQ(FormatSettings().DecimalSeparator, QLatin1Char('#'));
    }
    EXPECT_EQ(FormatSettings().DecimalSeparator, before);
}

} // namespace

TEST(FormatSettings, TwoDigitDayAndMonthKeepTheLocalesOrder) {
    // A lone d or m is doubled in lower case, so D/M/YYYY gives dd/mm/YYYY; quoted text, mmm and
    // the year stay as they are.
    const std::pair<const char*, const char*> rows[] = {
        {"d/m/yyyy", "dd/mm/yyyy"}, {"m/d/yyyy", "mm/dd/yyyy"}, {"dd.mm.yyyy", "dd.mm.yyyy"},
        {"yyyy-m-d", "yyyy-mm-dd"}, {"d 'd' m", "dd 'd' mm"},   {"dd/mmm/yyyy", "dd/mmm/yyyy"},
        {"D/M/YYYY", "dd/mm/YYYY"},
    };
    for (const auto& [pattern, expected] : rows)
        EXPECT_EQ(qv::TwoDigitDayAndMonth(QString::fromLatin1(pattern)).toStdString(), expected)
            << pattern;
}
