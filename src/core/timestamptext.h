#pragma once

#include "civildate.h"

#include <optional>
#include <string>
#include <string_view>

namespace qv {

/// @brief "YYYY-MM-DD HH:MM:SS", plus ".zzz" only when the milliseconds are not 0: the form
/// in which the databases store date-times, so equality on dates works.
std::string FormatTimestamp(const CivilDateTime& value);

/// @brief The stored text of a day count. Empty for a value outside years 1..9999.
std::optional<std::string> TimestampOfOleDate(double oleDate);

/// @brief Reads "YYYY-MM-DD", optionally followed by a blank or "T" and "HH:MM", ":SS" and a
/// fraction of a second (rounded to the millisecond, carrying into the next second). Empty
/// for anything else or for a date or time that does not exist.
std::optional<CivilDateTime> ParseTimestamp(std::string_view text);

/// @brief The day count of a stored text; empty when the text is no date-time.
std::optional<double> OleDateOfTimestamp(std::string_view text);

} // namespace qv
