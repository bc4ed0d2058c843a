#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qv::server {

/// @brief A calendar date and time of day, to the millisecond.
struct CivilDateTime {
    int year = 1899;
    int month = 12;
    int day = 30;
    int hour = 0;
    int minute = 0;
    int second = 0;
    int millisecond = 0;
};

/// @brief The first and last day of the supported range (years 1 to 9999) as days since
/// 30 December 1899.
constexpr int64_t kFirstOleDay = -693593;
constexpr int64_t kLastOleDay = 2958465;

/// @brief Days since 30 December 1899 of a date of the proleptic Gregorian calendar.
int64_t OleDayOfCivil(int year, int month, int day);

/// @brief The date-time that the wire's day count stands for: the integer part (toward
/// zero) is the day, the absolute fraction the time of day, rounded to the millisecond.
/// Empty outside years 1..9999 or for a value that is no finite number.
std::optional<CivilDateTime> CivilOfOleDate(double oleDate);

/// @brief The wire's day count of a date-time (the fraction is the time of day, also before
/// day 0, where -1.25 is 29 December 1899, 06:00).
double OleDateOfCivil(const CivilDateTime& value);

/// @brief "YYYY-MM-DD HH:MM:SS", plus ".zzz" only when the milliseconds are not 0: the
/// form in which the database stores date-times, so equality on dates works.
std::string FormatTimestamp(const CivilDateTime& value);

/// @brief The stored text of a wire date. Empty for a value outside years 1..9999.
std::optional<std::string> TimestampOfOleDate(double oleDate);

/// @brief Reads "YYYY-MM-DD", optionally followed by a blank or "T" and "HH:MM", ":SS" and
/// a fraction of a second (rounded to the millisecond). Empty for anything else or for a
/// date or time that does not exist.
std::optional<CivilDateTime> ParseTimestamp(std::string_view text);

/// @brief The wire date of a stored text; empty when the text is no date-time.
std::optional<double> OleDateOfTimestamp(std::string_view text);

/// @brief The server's current local date and time, to the millisecond.
CivilDateTime LocalNow();

} // namespace qv::server
