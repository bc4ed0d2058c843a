#pragma once

#include "core/civildate.h" // IsLeapYear, DaysInMonth

#include <cstdint>

namespace qv {

/// @brief A date and time as days since 30 December 1899 (day 0); the fraction is the time
/// of day. Before day 0 the fraction still counts forward from midnight: -1.25 is
/// 29 December 1899, 06:00.
using TDateTime = double;

constexpr double kMSecsPerDay = 86400000.0;
constexpr TDateTime kMinDateTime = -693593.0;        ///< 1 January 0001
constexpr TDateTime kMaxDateTime = 2958465.99999999; ///< 31 December 9999, 23:59:59.999

/// @brief The date of a year (1..9999), month and day. Throws Exception (Conversion) for a
/// date that does not exist.
TDateTime EncodeDate(int year, int month, int day);
bool TryEncodeDate(int year, int month, int day, TDateTime& result);

/// @brief A time of day as a fraction of a day. Throws Exception (Conversion) unless
/// hour < 24, minute < 60, second < 60 and msec < 1000.
TDateTime EncodeTime(int hour, int minute, int second, int msec);
bool TryEncodeTime(int hour, int minute, int second, int msec, TDateTime& result);

/// @brief Joins a date and a time of day, keeping the time forward from midnight also for
/// dates before day 0.
TDateTime ComposeDateTime(TDateTime date, TDateTime time);

/// @brief Year, month and day of a date-time (rounded to the millisecond first). Throws
/// Exception (Conversion) outside years 1..9999.
void DecodeDate(TDateTime value, uint16_t& year, uint16_t& month, uint16_t& day);

/// @brief Hour, minute, second and millisecond of the time of day.
void DecodeTime(TDateTime value, uint16_t& hour, uint16_t& minute, uint16_t& second,
                uint16_t& msec);

/// @brief Day of the week, 1 for Sunday to 7 for Saturday.
int DayOfWeek(TDateTime value);

/// @brief The date part (time of day dropped) and the time of day of a date-time.
TDateTime DateOf(TDateTime value);
TDateTime TimeOf(TDateTime value);

/// @brief Current local date and time, local date, and local time of day.
TDateTime Now();
TDateTime Date();
TDateTime Time();

} // namespace qv
