#pragma once

#include <cstdint>
#include <optional>

namespace qv {

/// @brief A calendar date and time of day of the proleptic Gregorian calendar, to the
/// millisecond.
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
/// 30 December 1899, the day 0 of date-times.
constexpr int64_t kFirstOleDay = -693593;
constexpr int64_t kLastOleDay = 2958465;

/// @brief True for a leap year of the Gregorian calendar.
bool IsLeapYear(int year);

/// @brief Days of a month of the Gregorian calendar (1..12); 0 for a month outside that.
int DaysInMonth(int year, int month);

/// @brief True for a date of years 1..9999 that exists.
bool IsValidCivilDate(int year, int month, int day);

/// @brief True for hour < 24, minute < 60, second < 60 and millisecond < 1000, none negative.
bool IsValidCivilTime(int hour, int minute, int second, int millisecond);

/// @brief Days since 30 December 1899 of a date (any year; no check).
int64_t OleDayOfCivil(int year, int month, int day);

/// @brief Year, month and day of a day counted from 30 December 1899 (any day; no check).
void CivilOfOleDay(int64_t oleDay, int& year, int& month, int& day);

/// @brief The date-time that a day count stands for: the integer part (toward zero) is the
/// day, the absolute fraction the time of day, rounded to the millisecond. Empty outside
/// years 1..9999 or for a value that is no finite number.
std::optional<CivilDateTime> CivilOfOleDate(double oleDate);

/// @brief The day count of a date-time (the fraction is the time of day, also before day 0,
/// where -1.25 is 29 December 1899, 06:00).
double OleDateOfCivil(const CivilDateTime& value);

/// @brief The calendar day `oleDay` plus `milliseconds` forward from its midnight; whole days
/// of milliseconds carry into the following days. Empty outside years 1..9999.
std::optional<CivilDateTime> CivilOfDayAndMilliseconds(int64_t oleDay, int64_t milliseconds);

/// @brief This machine's local date and time, to the millisecond.
CivilDateTime LocalNow();

} // namespace qv
