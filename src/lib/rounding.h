#pragma once

#include "platform/datetime.h"
#include "platform/variant.h"

#include <QChar>
#include <QString>
#include <array>
#include <cstdint>

namespace qv {

/// @brief Rounding direction of RedondearValor.
enum TTipoRedondeo {
    trNormal,    ///< nearest multiple, halves up
    trPorArriba, ///< next multiple up
    trPorAbajo,  ///< next multiple down
};

/// @brief Left and right end of a numeric range (IntersecRangNum).
using TArrayVar = std::array<Variant, 2>;

/// @brief Rounding of payroll amounts, numbers and dates written as text, fixed-width text,
/// the number test and the intersection of two ranges.
///
/// The rounding works on binary floating point step by step (no decimal arithmetic), so its
/// results are those of the steps below, representation errors included. Text is read and
/// written with the process-wide format settings. No state: thread-safe as long as nobody
/// changes the format settings meanwhile.
class TGnRedondeo {
  public:
    /// @brief Rounds to a multiple of 10^`pSmPotenciaDiez`, that power formed in single
    /// precision (10^-2 is 0.0099999998): halves go up, and a negative quotient is truncated
    /// toward zero first (-1.7 with 0 gives -1).
    static double RedondearFloat(double pExNumero, int16_t pSmPotenciaDiez);

    /// @brief Rounds to a multiple of `pNumeroDeRedondeo`: nearest (halves up), up or down.
    /// Exact multiples and negative quotients come back unchanged.
    /// @throws Exception (DivideByZero) for a unit of 0.
    static double RedondearValor(double pNumeroARedondear, int32_t pNumeroDeRedondeo,
                                 TTipoRedondeo pTipoRedondeo);

    /// @brief Two-decimal rounding in two steps: the hundredths go up when the thousandths,
    /// rounded half-even from the digits behind them, reach 5 (positive values only); then
    /// a rounding at the hundredths with halves away from zero.
    static double RedondearVenez(double pExNumero);

    /// @brief The number written with the number pattern and read back.
    /// @throws Exception (Conversion) when the written text is no number (grouping or
    /// literal text in the pattern).
    static double FormatearFloat(const QString& pStFormato, double pExNumero);

    /// @brief `Value` written with the number pattern when it is a number (EsNumero), else
    /// `Default` written with it.
    static QString FormatFloatDef(const QString& Format, const Variant& Value, double Default);

    /// @brief The general number form with a point as decimal separator whatever the locale
    /// (the first "," becomes ".").
    static QString FStFormatearFlotante(double PExValFlot);

    /// @brief Whole part, separator, then the fraction rounded (halves away from zero) to
    /// `pSmDecimales` digits, padded with zeros on the left; a fraction that rounds to zero
    /// is written as a single "0" ("1234,0").
    ///
    /// A fraction that rounds up to a whole unit carries into the whole part (12.999 with 2
    /// decimals is "13,0"). A negative number is written as its magnitude with one leading
    /// "-", left out when everything written is zero (-0.001 with 2 decimals is "0,0").
    /// Decimals below 1 are outside what it serves.
    static QString FormatearNumero(double pExNumero, const QString& pStSeparador,
                                   int16_t pSmDecimales);

    /// @brief The text fitted to `pSmLongitud` characters. Longer text: truncation "D" keeps
    /// the first characters, "I" the last. Shorter text: justification "D" fills on the
    /// left, "I" on the right, with `pChRelleno`. Letters are case-sensitive; any other
    /// letter, where it is needed, gives an empty text, and so does a width of 0 or less
    /// for a non-empty text. A text of exactly the width comes back whatever the letters.
    static QString CorregirLongitud(int16_t pSmLongitud, const QString& pStCadena,
                                    QChar pChTruncamiento, QChar pChRelleno,
                                    QChar pChJustificacion);

    /// @brief The date-time written with the date pattern in lower case ("DD/MM/YYYY" reads
    /// as "dd/mm/yyyy").
    static QString FormatearFecha(TDateTime pTDFecha, const QString& pStFormato);

    /// @brief True when the value converts to a double (numbers, and texts that read as
    /// numbers in the current settings). Never throws.
    static bool EsNumero(const Variant& pVrNumero);

    /// @brief The intersection of two ranges: the greater left end and the smaller right end
    /// as the platform compares variants, or two Nulls when it is empty. Touching ranges give
    /// one point.
    ///
    /// An end that is Null or does not compare with its counterpart (text that is no number
    /// against a number) makes the intersection empty; Empty compares as 0.
    static TArrayVar IntersecRangNum(const Variant& pVrRango1Izq, const Variant& pVrRango1Der,
                                     const Variant& pVrRango2Izq, const Variant& pVrRango2Der);
};

} // namespace qv
