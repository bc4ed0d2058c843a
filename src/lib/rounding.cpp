/*
 * Rounds amounts, turns numbers and dates into text and intersects ranges. The rounding methods
 * split a quotient or scaled value into its truncated whole and a fraction that keeps the sign,
 * then decide from the fraction whether to step to the next unit. FormatearNumero works on the
 * magnitude instead and adds the sign last, using CorregirLongitud to pad its decimals. Nothing is
 * kept between calls.
 */
#include "rounding.h"

#include "platform/datepatterns.h"
#include "platform/error.h"
#include "platform/numberpatterns.h"

#include <cmath>

namespace qv {
namespace {

// The result has the sign of the value: -1.7 gives about -0.7, so a negative number never passes a
// test such as "at least 0.5".
double fractionOf(double value) {
    return value - std::trunc(value);
}

// Integral values in plain decimal, however large.
QString plainDecimal(double integral) {
    return QString::number(integral, 'f', 0);
}

TArrayVar emptyRange() {
    return {Variant::Null(), Variant::Null()};
}

bool isAtMost(VarCompare c) {
    return c == VarCompare::LessThan || c == VarCompare::Equal;
}

} // namespace

double TGnRedondeo::RedondearFloat(double pExNumero, int16_t pSmPotenciaDiez) {
    const double power = static_cast<float>(std::pow(10.0, pSmPotenciaDiez));
    const double quotient = pExNumero / power;
    const double whole = std::trunc(quotient);
    // With 1250 and power 2 the quotient 12.5 becomes 13 and the result 1300; -1250 stays at -12
    // and gives -1200.
    const double multiples = fractionOf(quotient) >= 0.5 ? whole + 1 : whole;
    return power * multiples;
}

double TGnRedondeo::RedondearValor(double pNumeroARedondear, int32_t pNumeroDeRedondeo,
                                   TTipoRedondeo pTipoRedondeo) {
    // Without this test the floating-point division would give an infinity or NaN instead of an
    // error.
    if (pNumeroDeRedondeo == 0)
        throw Exception(QStringLiteral("División por cero en punto flotante"),
                        ErrorKind::DivideByZero);
    const double unit = pNumeroDeRedondeo;
    const double quotient = pNumeroARedondear / unit;
    const double fraction = fractionOf(quotient);
    // A fraction of zero is an exact multiple and a negative one a negative quotient; both leave
    // here, so the cases below see positive fractions.
    if (fraction <= 0)
        return unit * quotient;
    const double whole = std::trunc(quotient);
    // For 1220 and a unit of 50 the quotient is 24.4: trNormal and trPorAbajo give 1200,
    // trPorArriba gives 1250.
    switch (pTipoRedondeo) {
    case trNormal:
        return unit * (fraction >= 0.5 ? whole + 1 : whole);
    case trPorArriba:
        return unit * (whole + 1);
    case trPorAbajo:
        return unit * whole;
    }
    return unit * quotient;
}

double TGnRedondeo::RedondearVenez(double pExNumero) {
    double x = pExNumero;
    const double whole = std::trunc(x);
    const double hundredths = (x - whole) * 100;
    // Rounding here lets later digits push the hundredths up: 12.3446 has 34.46 hundredths, 4.6
    // rounds to 5, and the result is 12.35 rather than 12.34.
    const double thousandth = RoundHalfEven(fractionOf(hundredths) * 10);
    if (thousandth >= 5)
        x = whole + (std::trunc(hundredths) + 1) / 100;
    const double scaled = x * 100;
    // Twice the fraction truncates to 0, 1 or -1, which moves halves away from zero and also
    // repairs a scaled value that lands just below a whole number.
    return (std::trunc(scaled) + std::trunc(fractionOf(scaled) * 2)) / 100;
}

double TGnRedondeo::FormatearFloat(const QString& pStFormato, double pExNumero) {
    return StrToFloat(FormatFloat(pStFormato, pExNumero));
}

QString TGnRedondeo::FormatFloatDef(const QString& Format, const Variant& Value, double Default) {
    return FormatFloat(Format, EsNumero(Value) ? Value.toDouble() : Default);
}

QString TGnRedondeo::FStFormatearFlotante(double PExValFlot) {
    QString text = FloatToStr(PExValFlot);
    const qsizetype comma = text.indexOf(u',');
    if (comma >= 0)
        text[comma] = u'.';
    return text;
}

QString TGnRedondeo::FormatearNumero(double pExNumero, const QString& pStSeparador,
                                     int16_t pSmDecimales) {
    const double magnitude = std::fabs(pExNumero);
    const double scale = std::pow(10.0, pSmDecimales);
    double whole = std::trunc(magnitude);
    double decimals = std::round(fractionOf(magnitude) * scale);
    if (decimals >= scale) {
        whole += 1;
        decimals = 0;
    }
    QString decimalsText = plainDecimal(decimals);
    // Zeros on the left keep the place value: 1234.05 with 2 decimals yields 5, which must become
    // "05" so as not to read as five tenths.
    if (decimalsText != u"0")
        decimalsText = CorregirLongitud(pSmDecimales, decimalsText, u'D', u'0', u'D');
    const bool writesSign = pExNumero < 0 && (whole != 0 || decimals != 0);
    return (writesSign ? QStringLiteral("-") : QString()) + plainDecimal(whole) + pStSeparador +
           decimalsText;
}

QString TGnRedondeo::CorregirLongitud(int16_t pSmLongitud, const QString& pStCadena,
                                      QChar pChTruncamiento, QChar pChRelleno,
                                      QChar pChJustificacion) {
    const qsizetype width = pSmLongitud;
    const qsizetype length = pStCadena.size();
    if (length == width)
        return pStCadena;
    if (length > width) {
        // Must come before the cuts below, since first and last require a length that is not
        // negative.
        if (width <= 0)
            return {};
        if (pChTruncamiento == u'D')
            return pStCadena.first(width);
        if (pChTruncamiento == u'I')
            return pStCadena.last(width);
        return {};
    }
    // The width is greater than the length here, so the fill has at least one character: "42" to
    // width 5 with "0" gives "00042" for "D" and "42000" for "I".
    const QString fill(width - length, pChRelleno);
    if (pChJustificacion == u'D')
        return fill + pStCadena;
    if (pChJustificacion == u'I')
        return pStCadena + fill;
    return {};
}

QString TGnRedondeo::FormatearFecha(TDateTime pTDFecha, const QString& pStFormato) {
    // The whole pattern is lowered, so literal text in it is lowered too.
    return FormatDateTime(pStFormato.toLower(), pTDFecha);
}

bool TGnRedondeo::EsNumero(const Variant& pVrNumero) {
    try {
        static_cast<void>(pVrNumero.toDouble());
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

TArrayVar TGnRedondeo::IntersecRangNum(const Variant& pVrRango1Izq, const Variant& pVrRango1Der,
                                       const Variant& pVrRango2Izq, const Variant& pVrRango2Der) {
    const VarCompare lefts = VarCompareValue(pVrRango1Izq, pVrRango2Izq);
    const VarCompare rights = VarCompareValue(pVrRango1Der, pVrRango2Der);
    // NotEqual means that the two ends have no order, so neither can be chosen as the greater or
    // smaller.
    if (lefts == VarCompare::NotEqual || rights == VarCompare::NotEqual)
        return emptyRange();
    const Variant& left = lefts == VarCompare::GreaterThan ? pVrRango1Izq : pVrRango2Izq;
    const Variant& right = rights == VarCompare::LessThan ? pVrRango1Der : pVrRango2Der;
    // The chosen ends may come from different ranges: 1 to 3 and 5 to 8 give left 5 and right 3,
    // hence no intersection. Ends without an order fail this test too.
    if (!isAtMost(VarCompareValue(left, right)))
        return emptyRange();
    return {left, right};
}

} // namespace qv
