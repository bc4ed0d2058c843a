#pragma once

#include <chrono>
#include <string>

namespace qv::server {

/// @brief A moment as stored in session and lock-out columns: "YYYY-MM-DD HH:MM:SS" in UTC,
/// so that stored times do not move with the zone of the machine.
std::string UtcText(std::chrono::system_clock::time_point at);

/// @brief The moment of a stored UTC text; the epoch for a text that is no date-time.
std::chrono::system_clock::time_point TimeOfUtcText(const std::string& text);

} // namespace qv::server
