// Date patterns and date texts: the input is both a pattern to write dates with and a text
// to read a date from. What is read must write and read back as the same instant.
#include "platform/datepatterns.h"
#include "platform/error.h"
#include "qtfuzzsupport.h"

#include <cmath>
#include <limits>

using namespace qv;

namespace {

// Tries one text in both directions. It is read as a date-time and as a date under neutral
// settings, where the results are checked for range and round trip, then under two locales, where
// only the agreement of the throwing and Try forms matters. The same text then serves as a pattern
// for ordinary and extreme values. Each settings object is built on first use and kept for later
// runs.
const TFormatSettings& neutral() {
    static const TFormatSettings fs = TFormatSettings::Neutral();
    return fs;
}

const TFormatSettings& spanish() {
    static const TFormatSettings fs = TFormatSettings::FromLocale(QStringLiteral("es_CO.UTF-8"));
    return fs;
}

const TFormatSettings& american() {
    static const TFormatSettings fs = TFormatSettings::FromLocale(QStringLiteral("en_US.UTF-8"));
    return fs;
}

// The text produced is dropped: a run passes whether the pattern works or is refused as
// Conversion.
void format(const QString& pattern, TDateTime value, const TFormatSettings& fs) {
    try {
        FormatDateTime(pattern, value, fs);
    } catch (const Exception& e) {
        fuzz::Check(e.kind() == ErrorKind::Conversion, "writing fails only as Conversion",
                    e.message());
    }
}

// Try and the throwing form agree, and a failed Try leaves the result alone.
bool read(const QString& text, TDateTime& result, const TFormatSettings& fs, bool dateOnly) {
    // A marker no caller passes in, so a write by a failed Try shows. After a failure the caller
    // holds -12345.678 and must go by the returned flag.
    constexpr TDateTime untouched = -12345.678;
    result = untouched;
    const bool ok = dateOnly ? TryStrToDate(text, result, fs) : TryStrToDateTime(text, result, fs);
    if (!ok)
        fuzz::Check(result == untouched, "a failed Try leaves the result unchanged", text);
    bool threw = false;
    try {
        const TDateTime thrown = dateOnly ? StrToDate(text, fs) : StrToDateTime(text, fs);
        // If Try failed but this form returned a value, the check passes here and the comparison
        // of threw with ok reports it.
        fuzz::Check(!ok || thrown == result, "Str and TryStr read the same value", text);
    } catch (const Exception& e) {
        fuzz::Check(e.kind() == ErrorKind::Conversion, "reading fails only as Conversion",
                    e.message());
        threw = true;
    }
    fuzz::Check(threw != ok, "StrToDateTime throws exactly when TryStrToDateTime fails", text);
    return ok;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    SetFormatSettings(neutral());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString text = fuzz::Text(data, size);

    TDateTime value = 0;
    const bool isDateTime = read(text, value, neutral(), false);
    if (isDateTime) {
        // Below zero the time of day moves the number away from zero: 06:00 on day -1 is -1.25.
        // Times on the first day therefore lie below kMinDateTime, yet above kMinDateTime - 1.
        fuzz::Check(value > kMinDateTime - 1 && value <= kMaxDateTime,
                    "a date read lies within years 1..9999", text);
        const QString written =
            FormatDateTime(QStringLiteral("dd/mm/yyyy hh:nn:ss.zzz"), value, neutral());
        TDateTime again = 0;
        fuzz::Check(read(written, again, neutral(), false), "a date written reads back",
                    text + u'\n' + written);
        // One unit is a day, so the tolerance is half a millisecond, about 5.8e-9. The doubles may
        // differ in their last bits, but a shift of one millisecond fails.
        fuzz::Check(std::fabs(again - value) < 0.5 / kMSecsPerDay,
                    "a date written reads back as the same instant", text + u'\n' + written);
    }
    TDateTime day = 0;
    if (read(text, day, neutral(), true))
        fuzz::Check(day == std::trunc(day), "StrToDate gives a date without time of day", text);
    for (const TFormatSettings* fs : {&spanish(), &american()}) {
        TDateTime other = 0;
        read(text, other, *fs, false);
        read(text, other, *fs, true);
    }

    const TDateTime values[] = {
        isDateTime ? value : 45321.5,
        0,
        45351.999994, // 29 February 2024, a moment before midnight
        -1.25,        // 29 December 1899, 06:00
        kMinDateTime,
        kMaxDateTime,
        1e10,
        std::numeric_limits<double>::quiet_NaN(),
    };
    // 1e10 is far past the last valid day and NaN is no date; format accepts a Conversion error
    // for them and nothing else.
    for (const TDateTime v : values) {
        format(text, v, neutral());
        format(text, v, spanish());
    }
    return 0;
}
