#pragma once

#include <string>
#include <string_view>

namespace qv {

/// @brief True when `text` is well-formed UTF-8 (no overlong forms, surrogates or code
/// points above U+10FFFF).
bool IsValidUtf8(std::string_view text);

/// @brief The characters of well-formed UTF-8 (the bytes that start one).
size_t Utf8CharacterCount(std::string_view text);

/// @brief The text with every ill-formed sequence replaced by U+FFFD, so that it can travel
/// where only UTF-8 may (protobuf strings); well-formed text comes back unchanged.
std::string ValidUtf8(std::string_view text);

} // namespace qv
