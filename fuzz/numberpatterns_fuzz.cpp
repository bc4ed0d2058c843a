// Number patterns and number texts: the input is both a pattern to write numbers with and a
// text to read a number from. A number read writes in the general form and reads back.
#include "platform/error.h"
#include "platform/numberpatterns.h"
#include "qtfuzzsupport.h"

#include <cfloat>
#include <cmath>
#include <limits>

using namespace qv;

namespace {

// Reads the text as a floating-point number under two settings and as integers, checking that the
// throwing and Try forms agree. Each number read is written in the general form and read again
// with the same settings. The text then serves as a pattern for a list of ordinary and extreme
// values, whose output is dropped.
const TFormatSettings& neutral() {
    static const TFormatSettings fs = TFormatSettings::Neutral();
    return fs;
}

const TFormatSettings& spanish() { // decimal comma, point for thousands
    static const TFormatSettings fs = TFormatSettings::FromLocale(QStringLiteral("es_CO.UTF-8"));
    return fs;
}

bool readFloat(const QString& text, double& result, const TFormatSettings& fs) {
    constexpr double untouched = -98765.4321;
    result = untouched;
    const bool ok = TryStrToFloat(text, result, fs);
    if (!ok)
        fuzz::Check(result == untouched, "a failed TryStrToFloat leaves the result", text);
    try {
        const double thrown = StrToFloat(text, fs);
        // NaN needs its own test because it never equals itself. A value returned after Try failed
        // is reported here, since ok is false.
        fuzz::Check(ok && (thrown == result || (std::isnan(thrown) && std::isnan(result))),
                    "StrToFloat reads what TryStrToFloat reads", text);
    } catch (const Exception& e) {
        fuzz::Check(!ok && e.kind() == ErrorKind::Conversion,
                    "StrToFloat fails as Conversion exactly when TryStrToFloat fails", e.message());
    }
    return ok;
}

void checkGeneralForm(const QString& text, double value, const TFormatSettings& fs) {
    fuzz::Check(std::isfinite(value), "a number read is finite", text);
    const QString written = FloatToStr(value, fs);
    double again = 0;
    fuzz::Check(TryStrToFloat(written, again, fs), "the general form reads back",
                text + u'\n' + written);
    // Texts are compared, not doubles, because writing rounds: 0.30000000000000004 may be written
    // as 0.3, which reads as a different double but must again be written as 0.3.
    fuzz::Check(FloatToStr(again, fs) == written, "the general form is stable",
                text + u'\n' + written + u'\n' + FloatToStr(again, fs));
    // This return also covers zero, for which the division below would be 0/0.
    if (std::fabs(value) < DBL_MIN) // subnormals hold fewer digits
        return;
    // Rounding to 15 significant digits changes a number by at most 5 parts in 1e15, which fits
    // within this bound.
    fuzz::Check(std::fabs(again / value - 1) < 1e-14, "the general form keeps 15 digits",
                text + u'\n' + written);
}

void checkIntegers(const QString& text) {
    int32_t small = 0;
    int64_t large = 0;
    const bool isInt = TryStrToInt(text, small);
    const bool isInt64 = TryStrToInt64(text, large);
    // The rule runs one way: 42 must read in both widths, while 3000000000 fits only the 64-bit
    // one and passes.
    fuzz::Check(!isInt || (isInt64 && large == small),
                "a 32-bit integer reads as the same 64-bit one", text);
    // Beyond 2^53 both sides round to a double, so 9007199254740993 is compared as
    // 9007199254740992.
    if (isInt64) {
        double asFloat = 0;
        fuzz::Check(TryStrToFloat(text, asFloat, neutral()) &&
                        asFloat == static_cast<double>(large),
                    "an integer text reads as the same number", text);
    }
    try {
        fuzz::Check(StrToInt64(text) == large && isInt64, "StrToInt64 agrees with its Try", text);
    } catch (const Exception& e) {
        fuzz::Check(!isInt64 && e.kind() == ErrorKind::Conversion,
                    "StrToInt64 fails as Conversion exactly when its Try fails", text);
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    SetFormatSettings(neutral());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString text = fuzz::Text(data, size);
    double value = 0;
    const bool isNumber = readFloat(text, value, neutral());
    if (isNumber)
        checkGeneralForm(text, value, neutral());
    double spanishValue = 0;
    if (readFloat(text, spanishValue, spanish()))
        checkGeneralForm(text, spanishValue, spanish());
    checkIntegers(text);
    // The result is unused. When the text was no number, the argument is the marker left by
    // readFloat, -98765.4321.
    RoundHalfEven(value);

    const double values[] = {
        isNumber ? value : 1234.5678,
        0,
        -0.0,
        -1234.5678,
        0.005,
        2.5,
        1e15,
        -1.5e-7,
        1e300,
        DBL_MAX,
        DBL_TRUE_MIN,
        std::numeric_limits<double>::quiet_NaN(),
        -std::numeric_limits<double>::infinity(),
    };
    for (const double v : values) {
        // No handler surrounds these calls, so unlike reading, a pattern may not be refused: an
        // exception would end the run.
        FormatFloat(text, v, neutral());
        FormatFloat(text, v, spanish());
    }
    return 0;
}
