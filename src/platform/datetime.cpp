#include "datetime.h"

#include "error.h"

#include <chrono>
#include <cmath>
#include <ctime>

namespace qv {
namespace {

constexpr int64_t kMSecs = 86400000;
constexpr int64_t kUnixEpochDay = 25569; // 1 January 1970

// Days since 1 January 1970 of a proleptic Gregorian date.
int64_t daysFromCivil(int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void civilFromDays(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = static_cast<int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y += m <= 2;
}

// The value rounded to whole milliseconds, split into a day number and the time of day.
void split(TDateTime value, int64_t& day, int64_t& msecOfDay) {
    const int64_t total = static_cast<int64_t>(std::nearbyint(value * kMSecsPerDay));
    day = total / kMSecs;
    msecOfDay = (total < 0 ? -total : total) % kMSecs;
}

QString two(int v) { return QString::number(v).rightJustified(2, QLatin1Char('0')); }

} // namespace

bool IsLeapYear(int year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

int DaysInMonth(int year, int month) {
    static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12)
        return 0;
    return month == 2 && IsLeapYear(year) ? 29 : days[month - 1];
}

bool TryEncodeDate(int year, int month, int day, TDateTime& result) {
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 ||
        day > DaysInMonth(year, month))
        return false;
    result = static_cast<double>(daysFromCivil(year, static_cast<unsigned>(month),
                                               static_cast<unsigned>(day)) +
                                 kUnixEpochDay);
    return true;
}

TDateTime EncodeDate(int year, int month, int day) {
    TDateTime result = 0;
    if (!TryEncodeDate(year, month, day, result))
        throw Exception(QStringLiteral("Fecha inválida: año %1, mes %2, día %3")
                            .arg(year).arg(month).arg(day),
                        ErrorKind::Conversion);
    return result;
}

bool TryEncodeTime(int hour, int minute, int second, int msec, TDateTime& result) {
    if (hour < 0 || hour >= 24 || minute < 0 || minute >= 60 || second < 0 || second >= 60 ||
        msec < 0 || msec >= 1000)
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
    return d < 0 ? d - t : d + t;
}

void DecodeDate(TDateTime value, uint16_t& year, uint16_t& month, uint16_t& day) {
    int64_t dayNumber = 0;
    int64_t msec = 0;
    split(value, dayNumber, msec);
    int64_t y = 0;
    unsigned m = 0;
    unsigned d = 0;
    civilFromDays(dayNumber - kUnixEpochDay, y, m, d);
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
    using namespace std::chrono;
    const auto now = system_clock::now();
    const std::time_t seconds = system_clock::to_time_t(now);
    const auto msec = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm local{};
    localtime_r(&seconds, &local);
    return EncodeDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday) +
           EncodeTime(local.tm_hour, local.tm_min, local.tm_sec > 59 ? 59 : local.tm_sec,
                      static_cast<int>(msec));
}

TDateTime Date() { return DateOf(Now()); }

TDateTime Time() { return TimeOf(Now()); }

} // namespace qv
