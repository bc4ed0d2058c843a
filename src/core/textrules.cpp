/*
 * Narrows a view from both ends past codes up to 32; the result points into the caller's text,
 * copying nothing.
 */
#include "textrules.h"

namespace qv {

std::string_view Trimmed(std::string_view text) {
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && IsTrimmedCode(static_cast<unsigned char>(text[begin])))
        ++begin;
    while (end > begin && IsTrimmedCode(static_cast<unsigned char>(text[end - 1])))
        --end;
    return text.substr(begin, end - begin);
}

} // namespace qv
