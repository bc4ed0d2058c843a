/*
 * Compares and upper-cases text byte by byte, and words limits in the largest unit that divides
 * them without a remainder, so no message shows a rounded number.
 */
#include "base/text.h"

#include <cctype>

namespace qv::server {

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (std::toupper(static_cast<unsigned char>(a[i])) !=
            std::toupper(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

std::string ToUpper(std::string_view text) {
    std::string result(text);
    for (char& c : result)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return result;
}

std::string SizeText(uint64_t bytes) {
    constexpr uint64_t kKilobyte = 1024;
    constexpr uint64_t kMegabyte = kKilobyte * kKilobyte;
    // 16777216 gives "16 MB", while 1572864 is 1.5 megabytes and gives "1536 KB". The lower bound
    // keeps 0, which every unit divides, at "0 bytes".
    if (bytes >= kMegabyte && bytes % kMegabyte == 0)
        return std::to_string(bytes / kMegabyte) + " MB";
    if (bytes >= kKilobyte && bytes % kKilobyte == 0)
        return std::to_string(bytes / kKilobyte) + " KB";
    return std::to_string(bytes) + " bytes";
}

std::string DurationText(std::chrono::milliseconds duration) {
    const auto ms = duration.count();
    // 90000 ms is no whole number of minutes and gives "90 s"; 1500 stays "1500 ms".
    if (ms >= 60000 && ms % 60000 == 0)
        return std::to_string(ms / 60000) + " min";
    if (ms >= 1000 && ms % 1000 == 0)
        return std::to_string(ms / 1000) + " s";
    return std::to_string(ms) + " ms";
}

} // namespace qv::server
