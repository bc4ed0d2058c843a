#pragma once

#include "datetime.h"
#include "formatsettings.h"

#include <QString>

namespace qv {

/// @brief Writes a date-time with a date pattern.
///
/// Pattern letters, case-insensitive: c (short date, then long time unless the time is
/// midnight), d, dd, ddd (short day name), dddd (long day name), ddddd (short date),
/// dddddd (long date), m, mm, mmm (short month name), mmmm (long month name), yy, yyyy,
/// h, hh, n, nn, s, ss, z, zzz, t (short time), tt (long time), am/pm, a/p, ampm.
/// `m`/`mm` right after `h`/`hh` mean minutes, also across separators and quoted text.
/// An hour followed by am/pm or a/p (before the next hour) is on the 12-hour clock; those
/// markers write the pattern's own letters ("AM/PM" gives "PM", "am/pm" gives "pm"), ampm
/// writes TimeAMString/TimePMString. "/" and ":" write the settings' separators; text in
/// double or single quotes is written as it stands; any other character is copied.
/// An empty pattern behaves as "c".
/// @throws Exception (Conversion) for a value that is not finite or, when the pattern writes
/// a date, outside years 1..9999.
QString FormatDateTime(const QString& pattern, TDateTime value);
QString FormatDateTime(const QString& pattern, TDateTime value, const TFormatSettings& fs);

/// @brief The short date, the long time, and "c" (date and time) forms.
QString DateToStr(TDateTime value);
QString TimeToStr(TDateTime value);
QString DateTimeToStr(TDateTime value);

/// @brief Reads a date with an optional time from text, in the order of the short date
/// pattern (day, month and year as in ShortDatePattern) with DateSeparator, then a time of
/// h[:n[:s[.zzz]]] with TimeSeparator ("." or DecimalSeparator before the milliseconds) and
/// an optional AM/PM marker before or after it (TimeAMString/TimePMString or "AM"/"PM", any
/// letter case). A year of one or two digits falls within 50 years of the current one; a
/// missing year is the current year (day and month then in the pattern's order, month first
/// for year-first patterns). Surrounding blanks are allowed. Text that holds only a time
/// gives that time on day 0. The Try forms leave `result` untouched when they fail.
/// @throws Exception (Conversion) naming the text when it is no valid date-time.
TDateTime StrToDateTime(const QString& text);
TDateTime StrToDateTime(const QString& text, const TFormatSettings& fs);
bool TryStrToDateTime(const QString& text, TDateTime& result);
bool TryStrToDateTime(const QString& text, TDateTime& result, const TFormatSettings& fs);

/// @brief Reads a date only; text that carries a time of day fails.
/// @throws Exception (Conversion) naming the text when it is no valid date.
TDateTime StrToDate(const QString& text);
TDateTime StrToDate(const QString& text, const TFormatSettings& fs);
bool TryStrToDate(const QString& text, TDateTime& result);
bool TryStrToDate(const QString& text, TDateTime& result, const TFormatSettings& fs);

} // namespace qv
