/*
 * Converts between calendar dates, whole OLE days (day 0 is 30 December 1899) and OLE date numbers
 * whose fraction is the time of day. Day counts go through days since 1970, shifted by a fixed
 * offset. Conversions to a full date and time give no value outside the supported day range, while
 * the plain day functions expect a date already checked.
 */
#include "civildate.h"

#include <chrono>
#include <cmath>
#include <ctime>

namespace qv {
namespace {

constexpr int64_t kMsPerDay = 86'400'000;
// 30 December 1899 counted from 1 January 1970.
constexpr int64_t kOleEpochInUnixDays = -25569;

// Days since 1 January 1970 of a proleptic Gregorian date (H. Hinnant's algorithm).
int64_t unixDaysOfCivil(int64_t y, unsigned m, unsigned d) {
    // January and February count as the end of the previous year, which puts the leap day last in
    // the year.
    y -= m <= 2;
    // An era is 400 years; the correction makes the division round down for negative years too.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    // Day of the year counted from 1 March: 1 March gives 0 and 1 April gives (153 + 2) / 5 = 31.
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // For 1 January 1970 the era is 4 and doe is 135080, so 584388 + 135080 - 719468 = 0.
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void civilOfUnixDays(int64_t z, int& year, int& month, int& day) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    // Leap days are taken out before dividing by 365. The last term matters on the final day of an
    // era: 146096 gives 145999 / 365 = 399, where it would otherwise give 400.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    year = static_cast<int>(static_cast<int64_t>(yoe) + era * 400 + (month <= 2));
}

int64_t msOfDay(const CivilDateTime& v) {
    return ((v.hour * 60LL + v.minute) * 60 + v.second) * 1000 + v.millisecond;
}

} // namespace

bool IsLeapYear(int year) {
    return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

int DaysInMonth(int year, int month) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Zero days for an invalid month also makes IsValidCivilDate reject it, since no day can be
    // both at least 1 and at most 0.
    if (month < 1 || month > 12)
        return 0;
    return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

bool IsValidCivilDate(int year, int month, int day) {
    return year >= 1 && year <= 9999 && day >= 1 && day <= DaysInMonth(year, month);
}

bool IsValidCivilTime(int hour, int minute, int second, int millisecond) {
    return hour >= 0 && hour < 24 && minute >= 0 && minute < 60 && second >= 0 && second < 60 &&
           millisecond >= 0 && millisecond < 1000;
}

int64_t OleDayOfCivil(int year, int month, int day) {
    return unixDaysOfCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) -
           kOleEpochInUnixDays;
}

void CivilOfOleDay(int64_t oleDay, int& year, int& month, int& day) {
    civilOfUnixDays(oleDay + kOleEpochInUnixDays, year, month, day);
}

std::optional<CivilDateTime> CivilOfDayAndMilliseconds(int64_t oleDay, int64_t milliseconds) {
    // Whole days in the milliseconds are carried over, so 86400000 becomes midnight of the next
    // day. The milliseconds must not be negative.
    oleDay += milliseconds / kMsPerDay;
    milliseconds %= kMsPerDay;
    if (oleDay < kFirstOleDay || oleDay > kLastOleDay)
        return std::nullopt;
    CivilDateTime result;
    CivilOfOleDay(oleDay, result.year, result.month, result.day);
    result.hour = static_cast<int>(milliseconds / 3'600'000);
    result.minute = static_cast<int>(milliseconds / 60'000 % 60);
    result.second = static_cast<int>(milliseconds / 1000 % 60);
    result.millisecond = static_cast<int>(milliseconds % 1000);
    return result;
}

std::optional<CivilDateTime> CivilOfOleDate(double oleDate) {
    if (!std::isfinite(oleDate) || oleDate <= kFirstOleDay - 1.0 || oleDate >= kLastOleDay + 1.0)
        return std::nullopt;
    const auto day = static_cast<int64_t>(std::trunc(oleDate));
    // The fraction counts forward from midnight even in negative dates: -1.25 is day -1 at 06:00.
    // Rounding can reach a full day, which the next call carries over.
    const int64_t ms = std::llround(std::fabs(oleDate - static_cast<double>(day)) * kMsPerDay);
    return CivilOfDayAndMilliseconds(day, ms);
}

double OleDateOfCivil(const CivilDateTime& v) {
    const auto day = static_cast<double>(OleDayOfCivil(v.year, v.month, v.day));
    const double time = static_cast<double>(msOfDay(v)) / kMsPerDay;
    // Before day 0 the time is subtracted, so day -1 at 06:00 becomes -1.25, matching how
    // CivilOfOleDate reads it.
    return day < 0 ? day - time : day + time;
}

CivilDateTime LocalNow() {
    const auto now = std::chrono::system_clock::now();
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
    const auto seconds = static_cast<std::time_t>(ms / 1000);
    std::tm local{};
    localtime_r(&seconds, &local);
    // A leap second may be reported as 60, which IsValidCivilTime refuses, so it is held at 59.
    return {local.tm_year + 1900,
            local.tm_mon + 1,
            local.tm_mday,
            local.tm_hour,
            local.tm_min,
            local.tm_sec > 59 ? 59 : local.tm_sec,
            static_cast<int>(ms % 1000)};
}

} // namespace qv
