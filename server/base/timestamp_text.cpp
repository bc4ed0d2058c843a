/*
 * Converts date-times between the wire's day count (a double), the fields of CivilDateTime and the
 * stored text. CivilDateTime is the middle form: TimestampOfOleDate is CivilOfOleDate and then
 * FormatTimestamp, and OleDateOfTimestamp is ParseTimestamp and then OleDateOfCivil. Underneath,
 * days are counted from 1970 and shifted by kOleEpochInUnixDays. Input that cannot be read or lies
 * outside years 1 to 9999 gives an empty optional, but OleDayOfCivil and OleDateOfCivil check
 * nothing and need a valid date.
 */
#include "base/timestamp_text.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>

namespace qv::server {
namespace {

constexpr int64_t kMsPerDay = 86'400'000;
// 30 December 1899 counted from 1 January 1970.
constexpr int64_t kOleEpochInUnixDays = -25569;

// Days since 1 January 1970 of a proleptic Gregorian date (H. Hinnant's algorithm).
int64_t unixDaysOfCivil(int64_t y, unsigned m, unsigned d) {
    // Years are counted from March, so January and February belong to the year before and a leap
    // day comes last in its year.
    y -= m <= 2;
    // Integer division rounds toward zero; moving negative years down by 399 first makes it round
    // down.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    // Days since 1 March. January has month index 10, so 1 January gives (153 * 10 + 2) / 5 = 306.
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // An era of 400 years has 146097 days, and 719468 is 1 January 1970 counted from 1 March of
    // year 0, so that date gives 0.
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void civilOfUnixDays(int64_t z, int& year, int& month, int& day) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    // Takes out the leap days so that dividing by 365 gives a year from 0 to 399. Without the last
    // term the final day of an era (146096) would land in year 400.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    year = static_cast<int>(static_cast<int64_t>(yoe) + era * 400 + (month <= 2));
}

bool isLeap(int year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int daysInMonth(int year, int month) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && isLeap(year) ? 29 : kDays[month - 1];
}

bool isValidDate(int year, int month, int day) {
    // The month is checked before daysInMonth uses it as an index.
    return year >= 1 && year <= 9999 && month >= 1 && month <= 12 && day >= 1 &&
           day <= daysInMonth(year, month);
}

bool isValidTime(int hour, int minute, int second, int ms) {
    return hour >= 0 && hour < 24 && minute >= 0 && minute < 60 && second >= 0 && second < 60 &&
           ms >= 0 && ms < 1000;
}

// A cursor over the text being parsed.
struct Reader {
    std::string_view text;
    size_t pos = 0;

    bool atEnd() const { return pos == text.size(); }
    bool take(char c) {
        if (atEnd() || text[pos] != c)
            return false;
        ++pos;
        return true;
    }
    bool digits(size_t count, int& value) {
        if (text.size() - pos < count)
            return false;
        value = 0;
        // `pos` moves only after all digits are read; on failure `value` may hold part of the
        // number.
        for (size_t i = 0; i < count; ++i) {
            const char c = text[pos + i];
            if (c < '0' || c > '9')
                return false;
            value = value * 10 + (c - '0');
        }
        pos += count;
        return true;
    }
};

// The fraction of a second after the point, rounded to milliseconds; 1000 means carry.
bool fractionMs(Reader& r, int& ms) {
    size_t count = 0;
    double fraction = 0;
    double scale = 0.1;
    while (!r.atEnd() && r.text[r.pos] >= '0' && r.text[r.pos] <= '9') {
        fraction += (r.text[r.pos] - '0') * scale;
        scale /= 10;
        ++r.pos;
        ++count;
    }
    // ".5" gives 500 and ".9996" gives 1000, which ParseTimestamp carries into the next second.
    ms = static_cast<int>(std::lround(fraction * 1000));
    return count > 0;
}

int64_t msOfDay(const CivilDateTime& v) {
    return ((v.hour * 60LL + v.minute) * 60 + v.second) * 1000 + v.millisecond;
}

// The calendar day `day` (days since 30 December 1899) plus `ms` forward from its midnight;
// a full day of milliseconds carries into the next day.
std::optional<CivilDateTime> civilOfDayAndMs(int64_t day, int64_t ms) {
    // Rounding in CivilOfOleDate can give a full 86400000 ms: 1.9999999999 becomes midnight of day
    // 2. The range is tested after this carry.
    day += ms / kMsPerDay;
    ms %= kMsPerDay;
    if (day < kFirstOleDay || day > kLastOleDay)
        return std::nullopt;
    CivilDateTime result;
    civilOfUnixDays(day + kOleEpochInUnixDays, result.year, result.month, result.day);
    result.hour = static_cast<int>(ms / 3'600'000);
    result.minute = static_cast<int>(ms / 60'000 % 60);
    result.second = static_cast<int>(ms / 1000 % 60);
    result.millisecond = static_cast<int>(ms % 1000);
    return result;
}

} // namespace

int64_t OleDayOfCivil(int year, int month, int day) {
    return unixDaysOfCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) -
           kOleEpochInUnixDays;
}

std::optional<CivilDateTime> CivilOfOleDate(double oleDate) {
    // Before day 0 the time of day moves the value away from zero: -693593.75 is still the first
    // day, at 18:00. The lower limit therefore lies a whole day below kFirstOleDay.
    if (!std::isfinite(oleDate) || oleDate <= kFirstOleDay - 1.0 || oleDate >= kLastOleDay + 1.0)
        return std::nullopt;
    const auto day = static_cast<int64_t>(std::trunc(oleDate));
    // -1.25 splits into day -1 and 0.25 of a day, 21600000 ms or 06:00.
    const int64_t ms = std::llround(std::fabs(oleDate - static_cast<double>(day)) * kMsPerDay);
    return civilOfDayAndMs(day, ms);
}

double OleDateOfCivil(const CivilDateTime& v) {
    const auto day = static_cast<double>(OleDayOfCivil(v.year, v.month, v.day));
    const double time = static_cast<double>(msOfDay(v)) / kMsPerDay;
    // Subtracting before day 0 keeps the fraction equal to the time of day: day -1 at 06:00 is
    // -1.25, where adding would give -0.75.
    return day < 0 ? day - time : day + time;
}

std::string FormatTimestamp(const CivilDateTime& v) {
    char buffer[32];
    if (v.millisecond != 0)
        std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d %02d:%02d:%02d.%03d", v.year, v.month,
                      v.day, v.hour, v.minute, v.second, v.millisecond);
    else
        std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d %02d:%02d:%02d", v.year, v.month,
                      v.day, v.hour, v.minute, v.second);
    return buffer;
}

std::optional<std::string> TimestampOfOleDate(double oleDate) {
    const auto civil = CivilOfOleDate(oleDate);
    if (!civil)
        return std::nullopt;
    return FormatTimestamp(*civil);
}

std::optional<CivilDateTime> ParseTimestamp(std::string_view text) {
    Reader r{text};
    CivilDateTime v;
    if (!r.digits(4, v.year) || !r.take('-') || !r.digits(2, v.month) || !r.take('-') ||
        !r.digits(2, v.day) || !isValidDate(v.year, v.month, v.day))
        return std::nullopt;
    v.hour = v.minute = v.second = v.millisecond = 0;
    if (r.atEnd())
        return v;
    if (!r.take(' ') && !r.take('T'))
        return std::nullopt;
    if (!r.digits(2, v.hour) || !r.take(':') || !r.digits(2, v.minute))
        return std::nullopt;
    // Seconds are optional, but a fraction is read only after them, and a point without digits is
    // refused.
    if (r.take(':')) {
        if (!r.digits(2, v.second))
            return std::nullopt;
        if (r.take('.') && !fractionMs(r, v.millisecond))
            return std::nullopt;
    }
    if (!r.atEnd())
        return std::nullopt;
    // A pending carry of 1000 is no valid millisecond, so it is tested as 0 and resolved below.
    if (!isValidTime(v.hour, v.minute, v.second, v.millisecond == 1000 ? 0 : v.millisecond))
        return std::nullopt;
    // "2024-12-31 23:59:59.9996" becomes midnight of 1 January 2025. On the last day of 9999 the
    // carry leaves the range and the result is empty.
    if (v.millisecond == 1000) // a fraction that rounds up to the next second
        return civilOfDayAndMs(OleDayOfCivil(v.year, v.month, v.day), msOfDay(v));
    return v;
}

std::optional<double> OleDateOfTimestamp(std::string_view text) {
    const auto civil = ParseTimestamp(text);
    if (!civil)
        return std::nullopt;
    return OleDateOfCivil(*civil);
}

CivilDateTime LocalNow() {
    const auto now = std::chrono::system_clock::now();
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
    // Seconds and milliseconds come from one clock reading, so they cannot straddle a change of
    // second.
    const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
    std::tm local{};
    localtime_r(&seconds, &local);
    return {local.tm_year + 1900,
            local.tm_mon + 1,
            local.tm_mday,
            local.tm_hour,
            local.tm_min,
            local.tm_sec,
            static_cast<int>(ms % 1000)};
}

} // namespace qv::server
