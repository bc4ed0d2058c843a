/*
 * Converts between day counts, civil date-times and their stored text. Formatting goes from the
 * day count through CivilOfOleDate to the text; parsing walks the text once with a cursor, and a
 * failed step ends in an empty result. Ranges are checked only after the digits are read. A
 * fraction that rounds up to a full second leaves the parser through CivilOfDayAndMilliseconds, so
 * that the carry can cross minutes, days and years.
 */
#include "timestamptext.h"

#include <cmath>
#include <cstdio>

namespace qv {
namespace {

// A cursor over the text being parsed.
struct Reader {
    std::string_view text;
    size_t pos = 0;

    bool atEnd() const { return pos == text.size(); }
    bool take(char c) {
        if (atEnd() || text[pos] != c)
            return false;
        ++pos;
        return true;
    }
    // Takes exactly `count` digits or fails; on failure the cursor stays where it was, though
    // `value` may already be overwritten.
    bool digits(size_t count, int& value) {
        if (text.size() - pos < count)
            return false;
        value = 0;
        for (size_t i = 0; i < count; ++i) {
            const char c = text[pos + i];
            if (c < '0' || c > '9')
                return false;
            value = value * 10 + (c - '0');
        }
        pos += count;
        return true;
    }
};

// The fraction of a second after the point, rounded to milliseconds; 1000 means carry.
bool fractionMs(Reader& r, int& ms) {
    size_t count = 0;
    double fraction = 0;
    double scale = 0.1;
    while (!r.atEnd() && r.text[r.pos] >= '0' && r.text[r.pos] <= '9') {
        fraction += (r.text[r.pos] - '0') * scale;
        scale /= 10;
        ++r.pos;
        ++count;
    }
    // "9996" gives 999.6 and so 1000, the carry; "1234" gives 123.
    ms = static_cast<int>(std::lround(fraction * 1000));
    return count > 0;
}

// The millisecond may be 1000 here: 23:59:59 with 1000 gives 86400000, a whole day, which carries
// into the next date.
int64_t msOfDay(const CivilDateTime& v) {
    return ((v.hour * 60LL + v.minute) * 60 + v.second) * 1000 + v.millisecond;
}

} // namespace

std::string FormatTimestamp(const CivilDateTime& v) {
    char buffer[48];
    if (v.millisecond != 0)
        std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d %02d:%02d:%02d.%03d", v.year, v.month,
                      v.day, v.hour, v.minute, v.second, v.millisecond);
    else
        std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d %02d:%02d:%02d", v.year, v.month,
                      v.day, v.hour, v.minute, v.second);
    return buffer;
}

std::optional<std::string> TimestampOfOleDate(double oleDate) {
    const auto civil = CivilOfOleDate(oleDate);
    if (!civil)
        return std::nullopt;
    return FormatTimestamp(*civil);
}

std::optional<CivilDateTime> ParseTimestamp(std::string_view text) {
    Reader r{text};
    CivilDateTime v;
    if (!r.digits(4, v.year) || !r.take('-') || !r.digits(2, v.month) || !r.take('-') ||
        !r.digits(2, v.day) || !IsValidCivilDate(v.year, v.month, v.day))
        return std::nullopt;
    v.hour = v.minute = v.second = v.millisecond = 0;
    if (r.atEnd())
        return v;
    if (!r.take(' ') && !r.take('T'))
        return std::nullopt;
    if (!r.digits(2, v.hour) || !r.take(':') || !r.digits(2, v.minute))
        return std::nullopt;
    // Seconds are optional, but a fraction can only follow them: "10:30.5" stops at the point and
    // fails the end check below.
    if (r.take(':')) {
        if (!r.digits(2, v.second))
            return std::nullopt;
        if (r.take('.') && !fractionMs(r, v.millisecond))
            return std::nullopt;
    }
    if (!r.atEnd())
        return std::nullopt;
    // The carry value 1000 would fail the range check, so 0 is checked in its place.
    if (!IsValidCivilTime(v.hour, v.minute, v.second, v.millisecond == 1000 ? 0 : v.millisecond))
        return std::nullopt;
    if (v.millisecond == 1000) // a fraction that rounds up to the next second
        return CivilOfDayAndMilliseconds(OleDayOfCivil(v.year, v.month, v.day), msOfDay(v));
    return v;
}

std::optional<double> OleDateOfTimestamp(std::string_view text) {
    const auto civil = ParseTimestamp(text);
    if (!civil)
        return std::nullopt;
    return OleDateOfCivil(*civil);
}

} // namespace qv
