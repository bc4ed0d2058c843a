#pragma once

#include <string>
#include <string_view>

namespace qv::server {

/// @brief True when both texts are equal after upper-casing (ASCII), as codes and names
/// are compared.
bool EqualsIgnoringCase(std::string_view a, std::string_view b);

/// @brief The text upper-cased (ASCII letters only).
std::string ToUpper(std::string_view text);

/// @brief The text without leading and trailing characters of codes up to 32.
std::string_view Trimmed(std::string_view text);

} // namespace qv::server
