#pragma once

#include "core/textrules.h" // Trimmed

#include <string>
#include <string_view>

namespace qv::server {

/// @brief True when both texts are equal after upper-casing (ASCII), as codes and names
/// are compared.
bool EqualsIgnoringCase(std::string_view a, std::string_view b);

/// @brief The text upper-cased (ASCII letters only).
std::string ToUpper(std::string_view text);

} // namespace qv::server
