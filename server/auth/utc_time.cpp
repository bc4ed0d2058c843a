/*
 * Turns moments into UTC date-time texts and back, in whole seconds, so a fraction of a second
 * does not survive the trip.
 */
#include "auth/utc_time.h"

#include "core/timestamptext.h"

#include <ctime>

namespace qv::server {

std::string UtcText(std::chrono::system_clock::time_point at) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(at);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    // std::tm counts years from 1900 and months from 0: 2024 arrives as 124 and January as 0.
    return FormatTimestamp(
        {utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, 0});
}

std::chrono::system_clock::time_point TimeOfUtcText(const std::string& text) {
    const auto civil = ParseTimestamp(text);
    if (!civil)
        return {};
    // Makes day 25569 the clock's day zero: day 25570 at 00:01:00 gives 1 * 86400 + 60 = 86460
    // seconds.
    const int64_t days = OleDayOfCivil(civil->year, civil->month, civil->day) - 25569;
    const int64_t seconds =
        days * 86400 + int64_t{civil->hour} * 3600 + int64_t{civil->minute} * 60 + civil->second;
    return std::chrono::system_clock::time_point(std::chrono::seconds(seconds));
}

} // namespace qv::server
