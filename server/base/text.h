#pragma once

#include "core/textrules.h" // Trimmed

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace qv::server {

/// @brief True when both texts are equal after upper-casing (ASCII), as codes and names
/// are compared.
bool EqualsIgnoringCase(std::string_view a, std::string_view b);

/// @brief The text upper-cased (ASCII letters only).
std::string ToUpper(std::string_view text);

/// @brief A size as a limit is named in messages: "16 MB", "32 KB", else "<n> bytes".
std::string SizeText(uint64_t bytes);

/// @brief A duration as a limit is named in messages: "15 min", "60 s", else "<n> ms".
std::string DurationText(std::chrono::milliseconds duration);

} // namespace qv::server
