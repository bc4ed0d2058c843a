#include "formatsettings.h"

#include <QLocale>
#include <cstdlib>

namespace qv {
namespace {

QString envValue(const char* name) {
    // An unset variable gives a null pointer, which becomes a null string, so firstSet() treats
    // unset and empty variables alike.
    return QString::fromLocal8Bit(std::getenv(name));
}

QString firstSet(std::initializer_list<const char*> names) {
    for (const char* name : names) {
        QString value = envValue(name);
        if (!value.isEmpty())
            return value;
    }
    return {};
}

bool isNeutralLocale(const QString& name) {
    // Codeset and modifier are cut off before the test, so "C.UTF-8" counts as neutral just like
    // "C".
    const QString base = name.section(QLatin1Char('.'), 0, 0).section(QLatin1Char('@'), 0, 0);
    return base.isEmpty() || base == QLatin1String("C") || base == QLatin1String("POSIX");
}

QLocale toQLocale(const QString& name) {
    return QLocale(name.section(QLatin1Char('.'), 0, 0).section(QLatin1Char('@'), 0, 0));
}

// Qt's date patterns (d, M, y) rewritten in ours (d, m, y); a two-digit year becomes four.
QString dateFromQt(const QString& qt) {
    // Works on runs of equal characters, because the run length carries meaning: "d/M/yy" becomes
    // "d/m/yyyy". Single quotes around literal text turn into double quotes.
    QString out;
    for (int i = 0; i < qt.size();) {
        const QChar c = qt.at(i);
        int run = 1;
        while (i + run < qt.size() && qt.at(i + run) == c)
            ++run;
        if (c == QLatin1Char('M'))
            out += QString(run, QLatin1Char('m'));
        else if (c == QLatin1Char('y'))
            out += QStringLiteral("yyyy");
        else if (c == QLatin1Char('\''))
            out += QString(run, QLatin1Char('"'));
        else
            out += QString(run, c);
        i += run;
    }
    return out;
}

// Qt's time patterns (H, h, m, s, AP, t) rewritten in ours (h, n, s, am/pm).
QString timeFromQt(const QString& qt) {
    // Minutes must become n, since m means the month in our patterns: "HH:mm" gives "hh:nn" and
    // "h:mm AP" gives "h:nn ampm".
    QString out;
    for (int i = 0; i < qt.size();) {
        const QChar c = qt.at(i);
        int run = 1;
        while (i + run < qt.size() && qt.at(i + run) == c)
            ++run;
        if (c == QLatin1Char('H') || c == QLatin1Char('h'))
            out += run >= 2 ? QStringLiteral("hh") : QStringLiteral("h");
        else if (c == QLatin1Char('m'))
            out += run >= 2 ? QStringLiteral("nn") : QStringLiteral("n");
        else if (c == QLatin1Char('s'))
            out += run >= 2 ? QStringLiteral("ss") : QStringLiteral("s");
        else if (c == QLatin1Char('A') || c == QLatin1Char('a')) {
            // Steps over the P of "AP", which would otherwise be copied into the result as a
            // letter.
            if (i + 1 < qt.size() && qt.at(i + 1).toLower() == QLatin1Char('p'))
                ++i;
            out += QStringLiteral("ampm"); // the locale's own markers
            run = 1;
        } else if (c == QLatin1Char('t'))
            ; // time zone: not part of our patterns
        else if (c == QLatin1Char('\''))
            out += QString(run, QLatin1Char('"'));
        else
            out += QString(run, c);
        i += run;
    }
    // Dropping the time zone can leave a blank behind: "HH:mm:ss t" yields "hh:nn:ss " before
    // trimming.
    return out.trimmed();
}

// Skips letters, quote marks and blanks, so "dd/mm/yyyy" gives "/" and "d. m. yyyy" gives "."; a
// pattern with nothing else gives the fallback.
QChar firstSeparator(const QString& pattern, QChar fallback) {
    for (QChar c : pattern) {
        if (!c.isLetter() && c != QLatin1Char('"') && !c.isSpace())
            return c;
    }
    return fallback;
}

void applyNames(TFormatSettings& fs, const QLocale& locale) {
    // The settings already hold the neutral names, so appending without clearing would leave 24
    // months with the English ones first.
    fs.ShortMonthNames.clear();
    fs.LongMonthNames.clear();
    for (int m = 1; m <= 12; ++m) {
        fs.ShortMonthNames << locale.monthName(m, QLocale::ShortFormat);
        fs.LongMonthNames << locale.monthName(m, QLocale::LongFormat);
    }
    fs.ShortDayNames.clear();
    fs.LongDayNames.clear();
    for (int d = 0; d < 7; ++d) {
        const int qtDay = d == 0 ? 7 : d; // Qt counts Monday as 1, we start on Sunday
        fs.ShortDayNames << locale.dayName(qtDay, QLocale::ShortFormat);
        fs.LongDayNames << locale.dayName(qtDay, QLocale::LongFormat);
    }
}

void applyDates(TFormatSettings& fs, const QString& localeName) {
    if (isNeutralLocale(localeName))
        return;
    const QLocale locale = toQLocale(localeName);
    fs.ShortDatePattern = dateFromQt(locale.dateFormat(QLocale::ShortFormat));
    fs.LongDatePattern = dateFromQt(locale.dateFormat(QLocale::LongFormat));
    // Must follow the pattern assignment above, as the separator is taken from the converted
    // pattern.
    fs.DateSeparator = firstSeparator(fs.ShortDatePattern, QLatin1Char('/'));
    fs.LongTimePattern = timeFromQt(locale.timeFormat(QLocale::LongFormat));
    fs.ShortTimePattern = timeFromQt(locale.timeFormat(QLocale::ShortFormat));
    fs.TimeSeparator = firstSeparator(fs.LongTimePattern, QLatin1Char(':'));
    fs.TimeAMString = locale.amText();
    fs.TimePMString = locale.pmText();
    applyNames(fs, locale);
}

void applyNumbers(TFormatSettings& fs, const QString& localeName) {
    if (isNeutralLocale(localeName))
        return;
    const QLocale locale = toQLocale(localeName);
    const QString decimal = locale.decimalPoint();
    const QString group = locale.groupSeparator();
    // The field holds a single QChar, so an empty or longer separator is ignored and the neutral
    // one stays.
    if (decimal.size() == 1)
        fs.DecimalSeparator = decimal.at(0);
    if (group.size() == 1)
        fs.ThousandSeparator = group.at(0);
}

} // namespace

TFormatSettings TFormatSettings::Neutral() {
    TFormatSettings fs;
    applyNames(fs, QLocale::c());
    return fs;
}

TFormatSettings TFormatSettings::FromLocale(const QString& localeName) {
    TFormatSettings fs = Neutral();
    applyDates(fs, localeName);
    applyNumbers(fs, localeName);
    return fs;
}

TFormatSettings TFormatSettings::FromEnvironment() {
    TFormatSettings fs = Neutral();
    // The first non-empty variable decides, even when it is neutral: LC_ALL=C gives neutral dates
    // whatever LANG says. With only LC_TIME=es_CO.UTF-8 and LANG=en_US.UTF-8 set, dates are
    // Colombian and numbers American.
    applyDates(fs, firstSet({"LC_ALL", "LC_TIME", "LANG"}));
    applyNumbers(fs, firstSet({"LC_ALL", "LC_NUMERIC", "LANG"}));
    return fs;
}

QString TwoDigitDayAndMonth(const QString& pattern) {
    QString out;
    for (qsizetype i = 0; i < pattern.size();) {
        const QChar c = pattern.at(i).toLower();
        if (c == QLatin1Char('"') || c == QLatin1Char('\'')) { // a literal stays as it is
            const qsizetype close = pattern.indexOf(c, i + 1);
            const qsizetype end = close < 0 ? pattern.size() : close + 1;
            out += pattern.mid(i, end - i);
            i = end;
            continue;
        }
        qsizetype run = 1;
        while (i + run < pattern.size() && pattern.at(i + run).toLower() == c)
            ++run;
        const bool single = run == 1 && (c == QLatin1Char('d') || c == QLatin1Char('m'));
        out += single ? QString(2, c) : pattern.mid(i, run);
        i += run;
    }
    return out;
}

TFormatSettings& FormatSettings() {
    // The language runs this initialisation once, even with concurrent first calls; later changes
    // to the environment are not noticed.
    static TFormatSettings settings = TFormatSettings::FromEnvironment();
    return settings;
}

void SetFormatSettings(const TFormatSettings& settings) {
    FormatSettings() = settings;
}

ScopedFormatSettings::ScopedFormatSettings(const TFormatSettings& settings)
    : m_saved(FormatSettings()) {
    SetFormatSettings(settings);
}

// Also discards changes made by others during the lifetime. Nested objects must end in reverse
// order of creation, or an older copy is overwritten by a newer one.
ScopedFormatSettings::~ScopedFormatSettings() {
    SetFormatSettings(m_saved);
}

} // namespace qv
