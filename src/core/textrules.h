#pragma once

#include <string_view>

namespace qv {

/// @brief True for the characters that trimming removes from the ends of a text: codes up
/// to 32 (blanks and control characters), not only blanks.
constexpr bool IsTrimmedCode(char32_t code) {
    return code <= 32;
}

/// @brief The text without leading and trailing characters of codes up to 32.
std::string_view Trimmed(std::string_view text);

} // namespace qv
