/*
 * Converts between calendar parts and TDateTime doubles. Encoding checks the parts with the
 * civil-date helpers; the throwing forms wrap the Try forms, which leave the result untouched on
 * failure. Decoding starts in split, which rounds the value to the millisecond once, so the date,
 * time and weekday read from one value agree. No state is kept between calls.
 */
#include "datetime.h"

#include "core/civildate.h"
#include "error.h"

#include <cmath>

namespace qv {
namespace {

constexpr int64_t kMSecs = 86400000;

// The value rounded to whole milliseconds, split into a day number and the time of day.
void split(TDateTime value, int64_t& day, int64_t& msecOfDay) {
    // Rounding before the split keeps floating-point noise from turning 06:00 into 05:59:59.999.
    const auto total = static_cast<int64_t>(std::nearbyint(value * kMSecsPerDay));
    // Integer division truncates toward zero and the time drops the sign: -1.25 is -108000000 ms,
    // giving day -1 and 21600000 ms, 06:00.
    day = total / kMSecs;
    msecOfDay = (total < 0 ? -total : total) % kMSecs;
}

QString two(int v) {
    return QString::number(v).rightJustified(2, QLatin1Char('0'));
}

} // namespace

bool TryEncodeDate(int year, int month, int day, TDateTime& result) {
    if (!IsValidCivilDate(year, month, day))
        return false;
    result = static_cast<double>(OleDayOfCivil(year, month, day));
    return true;
}

TDateTime EncodeDate(int year, int month, int day) {
    TDateTime result = 0;
    if (!TryEncodeDate(year, month, day, result))
        throw Exception(
            QStringLiteral("Fecha inválida: año %1, mes %2, día %3").arg(year).arg(month).arg(day),
            ErrorKind::Conversion);
    return result;
}

bool TryEncodeTime(int hour, int minute, int second, int msec, TDateTime& result) {
    if (!IsValidCivilTime(hour, minute, second, msec))
        return false;
    result = (hour * 3600000.0 + minute * 60000.0 + second * 1000.0 + msec) / kMSecsPerDay;
    return true;
}

TDateTime EncodeTime(int hour, int minute, int second, int msec) {
    TDateTime result = 0;
    if (!TryEncodeTime(hour, minute, second, msec, result))
        throw Exception(QStringLiteral("Hora inválida: %1:%2:%3.%4")
                            .arg(two(hour), two(minute), two(second))
                            .arg(msec, 3, 10, QLatin1Char('0')),
                        ErrorKind::Conversion);
    return result;
}

TDateTime ComposeDateTime(TDateTime date, TDateTime time) {
    const double d = std::trunc(date);
    const double t = std::fabs(time - std::trunc(time));
    // Before day 0 the fraction grows away from zero: date -1 with time 0.25 gives -1.25. Plain
    // addition would give -0.75, which decodes as day 0 at 18:00.
    return d < 0 ? d - t : d + t;
}

void DecodeDate(TDateTime value, uint16_t& year, uint16_t& month, uint16_t& day) {
    int64_t dayNumber = 0;
    int64_t msec = 0;
    split(value, dayNumber, msec);
    int y = 0;
    int m = 0;
    int d = 0;
    CivilOfOleDay(dayNumber, y, m, d);
    // Tested before the outputs are written, so they keep their old values when this throws.
    if (y < 1 || y > 9999)
        throw Exception(QStringLiteral("Fecha fuera de rango: %1").arg(value, 0, 'g', 15),
                        ErrorKind::Conversion);
    year = static_cast<uint16_t>(y);
    month = static_cast<uint16_t>(m);
    day = static_cast<uint16_t>(d);
}

void DecodeTime(TDateTime value, uint16_t& hour, uint16_t& minute, uint16_t& second,
                uint16_t& msec) {
    int64_t dayNumber = 0;
    int64_t ms = 0;
    split(value, dayNumber, ms);
    hour = static_cast<uint16_t>(ms / 3600000);
    minute = static_cast<uint16_t>(ms / 60000 % 60);
    second = static_cast<uint16_t>(ms / 1000 % 60);
    msec = static_cast<uint16_t>(ms % 1000);
}

// Adding 7 keeps the remainder non-negative before day 0: day -1 gives (-1 + 7 + 6) % 7 = 5,
// returned as 6, Friday.
int DayOfWeek(TDateTime value) {
    int64_t dayNumber = 0;
    int64_t ms = 0;
    split(value, dayNumber, ms);
    // Day 0 (30 December 1899) was a Saturday.
    const int64_t w = ((dayNumber % 7) + 7 + 6) % 7; // 0 = Sunday
    return static_cast<int>(w) + 1;
}

TDateTime DateOf(TDateTime value) {
    int64_t dayNumber = 0;
    int64_t ms = 0;
    split(value, dayNumber, ms);
    return static_cast<double>(dayNumber);
}

TDateTime TimeOf(TDateTime value) {
    int64_t dayNumber = 0;
    int64_t ms = 0;
    split(value, dayNumber, ms);
    return static_cast<double>(ms) / kMSecsPerDay;
}

TDateTime Now() {
    const CivilDateTime now = LocalNow();
    // Plain addition is right only from day 0 on; an earlier date would need ComposeDateTime.
    return EncodeDate(now.year, now.month, now.day) +
           EncodeTime(now.hour, now.minute, now.second, now.millisecond);
}

TDateTime Date() {
    return DateOf(Now());
}

TDateTime Time() {
    return TimeOf(Now());
}

} // namespace qv
