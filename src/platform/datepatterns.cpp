/*
 * Converts date-time values to text by walking a pattern, and text back to values by scanning it.
 * For writing, a Formatter cuts the pattern into tokens and takes the numbers from a DateParts,
 * re-entering itself for tokens that stand for a pattern held in the settings. For reading,
 * scanDate and scanTime pull numbers, separators and markers from a Scanner, whose position is the
 * state they share, so a date must be scanned before the time that follows it. The Try functions
 * return false on failure; the StrTo functions wrap them and throw instead.
 */
#include "datepatterns.h"

#include "error.h"
#include "text.h"

#include <QStringView>
#include <cmath>
#include <optional>

namespace qv {
namespace {

// Nested patterns (c, ddddd, t, ...) may themselves name nested patterns; two levels are
// enough for any sensible settings and stop settings whose short date pattern says "c".
constexpr int kMaxNesting = 2;

// Beyond this many days the millisecond count of a value no longer fits the decoding.
constexpr double kMaxMagnitude = 1e9;

bool isQuote(QChar c) {
    return c == QLatin1Char('"') || c == QLatin1Char('\'');
}

bool isAsciiLetter(QChar c) {
    const char16_t u = c.toLower().unicode();
    return u >= u'a' && u <= u'z';
}

// Locale markers such as "p. m." hold a no-break space where people type a plain one.
bool sameLetter(QChar typed, QChar expected) {
    if (typed.isSpace() && expected.isSpace())
        return true;
    return typed.toCaseFolded() == expected.toCaseFolded();
}

bool isAsciiDigit(QChar c) {
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

// Pads on the left and never cuts: padded(7, 2) gives "07", padded(123, 2) stays "123".
QString padded(int value, int width) {
    return QString::number(value).rightJustified(width, QLatin1Char('0'));
}

// How many times the letter at `from` repeats, in any letter case.
int runLength(const QString& pattern, int from) {
    const QChar letter = pattern.at(from).toUpper();
    int end = from + 1;
    while (end < pattern.size() && pattern.at(end).toUpper() == letter)
        ++end;
    return end - from;
}

bool startsWithAt(const QString& pattern, int at, QStringView word) {
    return QStringView(pattern).mid(at).startsWith(word, Qt::CaseInsensitive);
}

// Year, month, day, weekday and time of day of one value; the date is decoded only when a
// pattern asks for it, so time-only patterns work for any finite value.
class DateParts {
  public:
    explicit DateParts(TDateTime value) : m_value(value) {
        // Must run before DecodeTime, which casts the value's milliseconds to a 64-bit integer;
        // that cast is undefined for NaN and infinity.
        if (!std::isfinite(value) || std::fabs(value) > kMaxMagnitude)
            throw Exception(QStringLiteral("Fecha fuera de rango: %1").arg(value, 0, 'g', 15),
                            ErrorKind::Conversion);
        DecodeTime(value, m_hour, m_minute, m_second, m_msec);
    }

    int year() { return date().year; }
    int month() { return date().month; }
    int day() { return date().day; }
    int dayOfWeek() const { return DayOfWeek(m_value); }
    int hour() const { return m_hour; }
    int minute() const { return m_minute; }
    int second() const { return m_second; }
    int msec() const { return m_msec; }
    bool hasTimeOfDay() const { return m_hour || m_minute || m_second || m_msec; }

  private:
    struct Ymd {
        uint16_t year = 0, month = 0, day = 0;
    };

    // Decodes on first use and keeps the result for later day, month and year tokens. DecodeDate
    // throws outside years 1 to 9999, and m_date then stays empty. dayOfWeek() does not come
    // through here, so a pattern of day names alone has no such limit.
    const Ymd& date() {
        if (!m_date) {
            Ymd ymd;
            DecodeDate(m_value, ymd.year, ymd.month, ymd.day);
            m_date = ymd;
        }
        return *m_date;
    }

    TDateTime m_value;
    std::optional<Ymd> m_date;
    uint16_t m_hour = 0, m_minute = 0, m_second = 0, m_msec = 0;
};

// Writes one value with a pattern, token by token.
class Formatter {
  public:
    Formatter(TDateTime value, const TFormatSettings& fs) : m_parts(value), m_fs(fs) {}

    // Adds to m_out without clearing it, so a Formatter serves one call only.
    QString format(const QString& pattern) {
        append(pattern.isEmpty() ? QStringLiteral("c") : pattern, 0);
        return m_out;
    }

  private:
    // Re-entered through appendNested for patterns from the settings. Each level has its own
    // lastToken, so an hour inside a nested pattern does not turn an "m" of the outer one into
    // minutes.
    void append(const QString& pattern, int depth) {
        QChar lastToken; // upper-cased letter of the previous letter token
        int i = 0;
        while (i < pattern.size()) {
            const QChar c = pattern.at(i);
            if (isQuote(c)) {
                i = appendQuoted(pattern, i);
            } else if (!isAsciiLetter(c)) {
                appendSeparatorOrChar(c);
                ++i;
            } else {
                const int count = runLength(pattern, i);
                QChar token = c.toUpper();
                // Quotes and separators leave lastToken alone, so "hh:mm" reaches this test with H
                // and writes minutes. The token is then stored as N, which makes a second "mm" in
                // "hh:mm mm" a month again. Three or more letters after an hour are still a month
                // name.
                if (token == QLatin1Char('M') && lastToken == QLatin1Char('H') && count <= 2)
                    token = QLatin1Char('N');
                lastToken = token;
                i += appendToken(pattern, i, token, count, depth);
            }
        }
    }

    // Copies the text between a quote and its partner (or the end); returns the next index.
    int appendQuoted(const QString& pattern, int open) {
        // In "d 'de' mmmm" the quotes are at 2 and 5, so two characters are copied and 6 is
        // returned. The other kind of quote inside the text is copied as plain text.
        const int close = pattern.indexOf(pattern.at(open), open + 1);
        const int end = close < 0 ? pattern.size() : close;
        m_out += QStringView(pattern).mid(open + 1, end - open - 1);
        return close < 0 ? end : close + 1;
    }

    void appendSeparatorOrChar(QChar c) {
        if (c == QLatin1Char('/'))
            m_out += m_fs.DateSeparator;
        else if (c == QLatin1Char(':'))
            m_out += m_fs.TimeSeparator;
        else
            m_out += c;
    }

    // Writes the token at `at`; returns how many pattern characters it took.
    int appendToken(const QString& pattern, int at, QChar token, int count, int depth) {
        // Each branch returns at least 1, which is what keeps the loop in append moving. C and
        // unknown letters take one character even from a longer run, so the rest of the run comes
        // back as new tokens.
        switch (token.unicode()) {
        case u'C':
            appendShortDateAndTime(depth);
            return 1;
        case u'D':
            appendDay(count, depth);
            return count;
        case u'M':
            appendMonth(count);
            return count;
        case u'N':
            m_out += count == 1 ? QString::number(m_parts.minute()) : padded(m_parts.minute(), 2);
            return count;
        case u'Y':
            // Up to two letters keep the last two digits (2007 gives "07"); three or more write at
            // least four.
            m_out += count <= 2 ? padded(m_parts.year() % 100, 2) : padded(m_parts.year(), 4);
            return count;
        case u'H':
            // The search for a marker starts after the hour's own letters, since an H it meets
            // would end it.
            appendHour(count, usesTwelveHours(pattern, at + count));
            return count;
        case u'S':
            m_out += count == 1 ? QString::number(m_parts.second()) : padded(m_parts.second(), 2);
            return count;
        case u'Z':
            m_out += count == 1 ? QString::number(m_parts.msec()) : padded(m_parts.msec(), 3);
            return count;
        case u'T':
            appendNested(count == 1 ? m_fs.ShortTimePattern : m_fs.LongTimePattern, depth);
            return count;
        case u'A':
            return appendMarker(pattern, at);
        default:
            // Copies from the pattern because token has been upper-cased.
            m_out += pattern.at(at);
            return 1;
        }
    }

    // At the limit the token writes nothing, which ends patterns that name themselves. A "c" at
    // depth 0 opens the short date at depth 1, a "ddddd" in there opens depth 2, and a nested
    // token at that depth is dropped.
    void appendNested(const QString& pattern, int depth) {
        if (depth < kMaxNesting)
            append(pattern, depth + 1);
    }

    void appendShortDateAndTime(int depth) {
        appendNested(m_fs.ShortDatePattern, depth);
        // Tested on the time rounded to milliseconds, and before the blank is written, so a date
        // at midnight has no trailing space.
        if (!m_parts.hasTimeOfDay())
            return;
        m_out += QLatin1Char(' ');
        appendNested(m_fs.LongTimePattern, depth);
    }

    void appendDay(int count, int depth) {
        // DayOfWeek counts from 1 for Sunday, while the name lists are indexed from 0, so Sunday's
        // name must come first in them.
        const int weekday = m_parts.dayOfWeek() - 1;
        switch (count) {
        case 1:
            m_out += QString::number(m_parts.day());
            break;
        case 2:
            m_out += padded(m_parts.day(), 2);
            break;
        case 3:
            m_out += m_fs.ShortDayNames.value(weekday);
            break;
        case 4:
            m_out += m_fs.LongDayNames.value(weekday);
            break;
        case 5:
            appendNested(m_fs.ShortDatePattern, depth);
            break;
        default:
            appendNested(m_fs.LongDatePattern, depth);
            break;
        }
    }

    void appendMonth(int count) {
        const int month = m_parts.month();
        if (count == 1)
            m_out += QString::number(month);
        else if (count == 2)
            m_out += padded(month, 2);
        else if (count == 3)
            m_out += m_fs.ShortMonthNames.value(month - 1);
        else
            m_out += m_fs.LongMonthNames.value(month - 1);
    }

    void appendHour(int count, bool twelveHours) {
        int hour = m_parts.hour();
        if (twelveHours) {
            // Hours 0 and 12 both become 12, and 13 becomes 1.
            hour %= 12;
            if (hour == 0)
                hour = 12;
        }
        m_out += count == 1 ? QString::number(hour) : padded(hour, 2);
    }

    // An hour is on the 12-hour clock when the first unquoted "a" after it, before any
    // other hour, starts a marker.
    static bool usesTwelveHours(const QString& pattern, int from) {
        // Holds the open quote character, or null outside quotes. In "hh:nn am/pm" the scan passes
        // ":nn " and meets the marker, so the hour is on the 12-hour clock. The first "a" outside
        // quotes decides even when it starts no marker.
        QChar quote;
        for (int i = from; i < pattern.size(); ++i) {
            const QChar c = pattern.at(i);
            if (!quote.isNull()) {
                if (c == quote)
                    quote = QChar();
            } else if (isQuote(c)) {
                quote = c;
            } else if (c.toUpper() == QLatin1Char('H')) {
                return false;
            } else if (c.toUpper() == QLatin1Char('A')) {
                return markerLength(pattern, i) > 0;
            }
        }
        return false;
    }

    // Length of the marker at `at` ("am/pm", "a/p", "ampm"), or 0 when there is none.
    static int markerLength(const QString& pattern, int at) {
        if (startsWithAt(pattern, at, u"am/pm"))
            return 5;
        if (startsWithAt(pattern, at, u"a/p"))
            return 3;
        if (startsWithAt(pattern, at, u"ampm"))
            return 4;
        return 0;
    }

    // am/pm and a/p write the pattern's own letters, so their case follows the pattern.
    int appendMarker(const QString& pattern, int at) {
        // For five letters the afternoon half starts 3 characters in, past "am/"; for three it is
        // 2 in, past "a/".
        const bool afternoon = m_parts.hour() >= 12;
        const int length = markerLength(pattern, at);
        if (length == 5)
            m_out += pattern.mid(afternoon ? at + 3 : at, 2);
        else if (length == 3)
            m_out += pattern.at(afternoon ? at + 2 : at);
        else if (length == 4)
            m_out += afternoon ? m_fs.TimePMString : m_fs.TimeAMString;
        else
            m_out += pattern.at(at);
        // A lone "a" has been copied as text and still has to count as one character.
        return length > 0 ? length : 1;
    }

    DateParts m_parts;
    // Held by reference, so the settings must outlive the Formatter.
    const TFormatSettings& m_fs;
    QString m_out;
};

// Tells scanDate which of its three numbers is the day, the month and the year.
enum class DateOrder { DMY, MDY, YMD };

// The order of the first day, month or year letter of the short date pattern.
DateOrder dateOrderOf(const QString& shortDatePattern) {
    // Quoted text is skipped so that its letters do not count: "'día' mm/dd" gives MDY. Only the
    // first letter found matters, and a pattern with none falls back to day first.
    QChar quote;
    for (QChar c : shortDatePattern) {
        if (!quote.isNull()) {
            if (c == quote)
                quote = QChar();
            continue;
        }
        if (isQuote(c))
            quote = c;
        else if (c.toUpper() == QLatin1Char('D'))
            return DateOrder::DMY;
        else if (c.toUpper() == QLatin1Char('M'))
            return DateOrder::MDY;
        else if (c.toUpper() == QLatin1Char('Y'))
            return DateOrder::YMD;
    }
    return DateOrder::DMY;
}

int currentYear() {
    uint16_t year = 0, month = 0, day = 0;
    DecodeDate(Date(), year, month, day);
    return year;
}

// A year of one or two digits lands within 50 years of the current one.
int windowedYear(int twoDigits) {
    // With 2024 as the current year the window starts at 1974: 74 gives 1974, while 73 gives 1973,
    // falls below the start and becomes 2073. The argument must be 0 to 99 for the result to stay
    // inside the window.
    const int windowStart = currentYear() - 50;
    int year = windowStart / 100 * 100 + twoDigits;
    if (year < windowStart)
        year += 100;
    return year;
}

// Reads numbers, separators and words from trimmed text, left to right.
class Scanner {
  public:
    explicit Scanner(QStringView text) : m_text(text) {}

    bool atEnd() const { return m_pos >= m_text.size(); }

    void skipBlanks() {
        while (!atEnd() && IsBlankOrControl(m_text.at(m_pos)))
            ++m_pos;
    }

    bool symbol(QChar c) {
        if (atEnd() || m_text.at(m_pos) != c)
            return false;
        ++m_pos;
        return true;
    }

    // One to four decimal digits.
    bool number(int& value, int& digits) {
        // Stopping at four digits keeps the value at 9999 or less. A fifth digit makes the call
        // fail, but the digits read stay consumed, so a caller has to give up this Scanner rather
        // than try something else with it.
        value = 0;
        digits = 0;
        while (!atEnd() && isAsciiDigit(m_text.at(m_pos)) && digits < 4) {
            value = value * 10 + (m_text.at(m_pos).unicode() - u'0');
            ++digits;
            ++m_pos;
        }
        return digits > 0 && (atEnd() || !isAsciiDigit(m_text.at(m_pos)));
    }

    bool number(int& value) {
        int digits = 0;
        return number(value, digits);
    }

    // A case-insensitive word after optional blanks; the position moves only on a match.
    bool word(const QString& w) {
        qsizetype at = m_pos;
        while (at < m_text.size() && IsBlankOrControl(m_text.at(at)))
            ++at;
        // An empty word must not match, or settings with an empty TimeAMString would turn each
        // time into a morning one.
        if (w.isEmpty() || at + w.size() > m_text.size())
            return false;
        for (qsizetype i = 0; i < w.size(); ++i) {
            if (!sameLetter(m_text.at(at + i), w.at(i)))
                return false;
        }
        m_pos = at + w.size();
        return true;
    }

  private:
    // A view only; the string it points into must outlive the Scanner.
    QStringView m_text;
    qsizetype m_pos = 0;
};

bool scanDate(Scanner& s, const TFormatSettings& fs, TDateTime& date) {
    int n1 = 0, n2 = 0, n3 = 0, len1 = 0, len3 = 0;
    // Separators must touch the numbers, since no blanks are skipped here.
    if (!s.number(n1, len1) || !s.symbol(fs.DateSeparator) || !s.number(n2))
        return false;
    const DateOrder order = dateOrderOf(fs.ShortDatePattern);
    int year = 0, month = 0, day = 0, yearDigits = 4;
    if (s.symbol(fs.DateSeparator)) {
        if (!s.number(n3, len3))
            return false;
        if (order == DateOrder::DMY) {
            day = n1, month = n2, year = n3, yearDigits = len3;
        } else if (order == DateOrder::MDY) {
            month = n1, day = n2, year = n3, yearDigits = len3;
        } else {
            year = n1, month = n2, day = n3, yearDigits = len1;
        }
        // Goes by the digits typed, not the value: "24" is moved into the window, "0024" stays
        // year 24.
        if (yearDigits <= 2)
            year = windowedYear(year);
    } else {
        // Without a year, day-first orders keep the day first; the others read month, day.
        year = currentYear();
        // "5/3" is 5 March for a day-first pattern and 3 May for the other two.
        day = order == DateOrder::DMY ? n1 : n2;
        month = order == DateOrder::DMY ? n2 : n1;
    }
    // Numbers out of range, such as day 31 in February, are rejected here, and date is written
    // only on success.
    return TryEncodeDate(year, month, day, date);
}

// 0 for a morning marker, 12 for an afternoon one, -1 when there is none.
int scanMarker(Scanner& s, const TFormatSettings& fs) {
    // The settings' own words are tried before the English ones, and the morning pair before the
    // afternoon pair.
    if (s.word(fs.TimeAMString) || s.word(QStringLiteral("AM")))
        return 0;
    if (s.word(fs.TimePMString) || s.word(QStringLiteral("PM")))
        return 12;
    return -1;
}

bool isTwelveHour(int hour) {
    return hour >= 1 && hour <= 12;
}

bool scanTime(Scanner& s, const TFormatSettings& fs, TDateTime& time) {
    // A marker in front is consumed here, and the one at the end is then not looked for, so "AM
    // 2:30 PM" fails at the final atEnd test.
    int baseHour = scanMarker(s, fs);
    s.skipBlanks();
    int hour = 0, minute = 0, second = 0, msec = 0;
    if (!s.number(hour))
        return false;
    // Minutes and seconds are optional, so "14" alone reads as 14:00.
    if (s.symbol(fs.TimeSeparator)) {
        if (!s.number(minute))
            return false;
        if (s.symbol(fs.TimeSeparator)) {
            if (!s.number(second))
                return false;
            if ((s.symbol(QLatin1Char('.')) || s.symbol(fs.DecimalSeparator)) && !s.number(msec))
                return false;
        }
    }
    if (baseHour < 0)
        baseHour = scanMarker(s, fs);
    if (baseHour >= 0) {
        if (!isTwelveHour(hour))
            return false;
        // The remainder sends 12 to 0 before the offset: 12 AM gives 0, 12 PM gives 12 and 2 PM
        // gives 14. With a marker, hours 0 and 13 or more have already been refused.
        hour = hour % 12 + baseHour;
    }
    s.skipBlanks();
    return s.atEnd() && TryEncodeTime(hour, minute, second, msec, time);
}

bool tryDateAndTime(QStringView text, const TFormatSettings& fs, TDateTime& result) {
    Scanner s(text);
    TDateTime date = 0;
    if (!scanDate(s, fs, date))
        return false;
    s.skipBlanks();
    TDateTime time = 0;
    // Whatever follows the date must be a complete time, because scanTime insists on reaching the
    // end.
    if (!s.atEnd() && !scanTime(s, fs, time))
        return false;
    result = ComposeDateTime(date, time);
    return true;
}

bool tryTimeOnly(QStringView text, const TFormatSettings& fs, TDateTime& result) {
    Scanner s(text);
    // Can pass result straight on, since scanTime writes it in its last step, once the whole text
    // has been accepted.
    return scanTime(s, fs, result);
}

bool tryDateOnly(QStringView text, const TFormatSettings& fs, TDateTime& result) {
    Scanner s(text);
    TDateTime date = 0;
    if (!scanDate(s, fs, date))
        return false;
    s.skipBlanks();
    if (!s.atEnd())
        return false;
    result = date;
    return true;
}

[[noreturn]] void throwInvalid(const QString& text, const char* what) {
    // Both arguments go into one arg call, so a "%2" inside the user's text is not taken for a
    // placeholder.
    throw Exception(QStringLiteral("'%1' no es una %2 válida").arg(text, QString::fromUtf8(what)),
                    ErrorKind::Conversion);
}

} // namespace

QString FormatDateTime(const QString& pattern, TDateTime value) {
    return FormatDateTime(pattern, value, FormatSettings());
}

QString FormatDateTime(const QString& pattern, TDateTime value, const TFormatSettings& fs) {
    return Formatter(value, fs).format(pattern);
}

QString DateToStr(TDateTime value) {
    return FormatDateTime(FormatSettings().ShortDatePattern, value);
}

QString TimeToStr(TDateTime value) {
    return FormatDateTime(FormatSettings().LongTimePattern, value);
}

QString DateTimeToStr(TDateTime value) {
    return FormatDateTime(QStringLiteral("c"), value);
}

bool TryStrToDateTime(const QString& text, TDateTime& result, const TFormatSettings& fs) {
    // A view into text, without a copy; it is used only during this call.
    const QStringView t = TrimControl(QStringView(text));
    if (t.isEmpty())
        return false;
    // The second attempt builds a new Scanner and starts again at the first character. "14:30"
    // fails the date attempt at the separator and is then read as a time.
    return tryDateAndTime(t, fs, result) || tryTimeOnly(t, fs, result);
}

bool TryStrToDateTime(const QString& text, TDateTime& result) {
    return TryStrToDateTime(text, result, FormatSettings());
}

TDateTime StrToDateTime(const QString& text, const TFormatSettings& fs) {
    TDateTime result = 0;
    if (!TryStrToDateTime(text, result, fs))
        throwInvalid(text, "fecha y hora");
    return result;
}

TDateTime StrToDateTime(const QString& text) {
    return StrToDateTime(text, FormatSettings());
}

bool TryStrToDate(const QString& text, TDateTime& result, const TFormatSettings& fs) {
    const QStringView t = TrimControl(QStringView(text));
    // The empty test comes first, so blank text fails without being scanned.
    return !t.isEmpty() && tryDateOnly(t, fs, result);
}

bool TryStrToDate(const QString& text, TDateTime& result) {
    return TryStrToDate(text, result, FormatSettings());
}

TDateTime StrToDate(const QString& text, const TFormatSettings& fs) {
    TDateTime result = 0;
    if (!TryStrToDate(text, result, fs))
        throwInvalid(text, "fecha");
    return result;
}

TDateTime StrToDate(const QString& text) {
    return StrToDate(text, FormatSettings());
}

} // namespace qv
