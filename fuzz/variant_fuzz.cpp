// Text-to-value conversion through the variant: a text converted to each kind, and the
// numbers it gives converted on. Conversions fail only as conversion or overflow errors,
// never with undefined behaviour; a text compares equal to the number it reads as.
#include "platform/error.h"
#include "platform/formatsettings.h"
#include "platform/numberpatterns.h"
#include "platform/variant.h"
#include "qtfuzzsupport.h"

#include <cfloat>
#include <cmath>
#include <cstring>

using namespace qv;

namespace {

bool expected(const Exception& e) {
    // A date outside years 1..9999 cannot be written as text: Conversion.
    return e.kind() == ErrorKind::VariantConversion || e.kind() == ErrorKind::VariantOverflow ||
           e.kind() == ErrorKind::Conversion;
}

template <typename F> bool attempt(F&& conversion) {
    try {
        conversion();
        return true;
    } catch (const Exception& e) {
        fuzz::Check(expected(e), "conversions fail as conversion or overflow", e.message());
        return false;
    }
}

// Every conversion of one value.
void convertAll(const Variant& v) {
    attempt([&] { v.toDouble(); });
    attempt([&] { v.toInt(); });
    attempt([&] { v.toInt64(); });
    attempt([&] { v.toUInt64(); });
    attempt([&] { v.toDateTime(); });
    attempt([&] { v.toBool(); });
    attempt([&] { v.toString(); });
    attempt([&] { v.toCurrencyUnits(); });
    attempt([&] { VarToStr(v); });
    attempt([&] { VarCompareValue(v, Variant::FromInt32(0)); });
}

void checkNumber(const Variant& text, double number) {
    fuzz::Check(VarCompareValue(text, Variant::FromDouble(number)) == VarCompare::Equal,
                "a text equals the number it reads as", text.toString());
    const Variant kinds[] = {
        Variant::FromDouble(number),
        Variant::FromDate(number),
        std::fabs(number) <= FLT_MAX ? Variant::FromSingle(static_cast<float>(number))
                                     : Variant::FromDouble(number),
    };
    for (const Variant& v : kinds)
        convertAll(v);
    attempt([&] { convertAll(Variant::FromCurrency(number)); });
    int64_t whole = 0;
    if (attempt([&] { whole = text.toInt64(); }))
        fuzz::Check(static_cast<double>(whole) == RoundHalfEven(number),
                    "a text becomes the integer its number rounds to", text.toString());
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    SetFormatSettings(TFormatSettings::Neutral());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString text = fuzz::Text(data, size);
    for (const Variant& v : {Variant::FromString(text), Variant::FromOleStr(text)}) {
        convertAll(v);
        double number = 0;
        if (attempt([&] { number = v.toDouble(); }))
            checkNumber(v, number);
        TDateTime date = 0;
        if (attempt([&] { date = v.toDateTime(); }))
            convertAll(Variant::FromDate(date));
    }

    // The first bytes as the raw bits of the numeric kinds, for the values no text gives.
    uint64_t bits = 0;
    std::memcpy(&bits, data, size < sizeof bits ? size : sizeof bits);
    double real = 0;
    std::memcpy(&real, &bits, sizeof real);
    for (const Variant& v :
         {Variant::FromUInt64(bits), Variant::FromInt64(static_cast<int64_t>(bits)),
          Variant::FromCurrencyUnits(static_cast<int64_t>(bits)), Variant::FromDouble(real),
          Variant::FromDate(real)})
        convertAll(v);
    attempt([&] { convertAll(Variant::FromCurrency(real)); });
    return 0;
}
