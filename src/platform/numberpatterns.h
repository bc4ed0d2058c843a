#pragma once

#include "formatsettings.h"

#include <QString>

#include <cstdint>

namespace qv {

/// @brief Writes a number with a number pattern.
///
/// "0" is a digit always written, "#" a digit written only when significant, the first "."
/// places the decimal separator, a "," anywhere in the integer part asks for thousands
/// grouping, "E+", "E-", "e+", "e-" followed by zeros write an exponent, text in double or
/// single quotes is written as it stands and other characters are copied. Up to three
/// sections split by ";": positive, negative (written without a minus sign), zero; an
/// empty section falls back to the first. Values are rounded to the pattern's decimals with
/// halves away from zero, from the shortest decimal text that reads back as the same double.
/// An empty pattern writes the general form (FloatToStr).
QString FormatFloat(const QString& pattern, double value);
QString FormatFloat(const QString& pattern, double value, const TFormatSettings& fs);

/// @brief The general number form: the shortest text with at most 15 significant digits
/// that stands for the value, the settings' decimal separator, no grouping; an exponent
/// ("1,5E20", "1E-5") only when the exponent is below -5 or above 14. NaN and infinities are
/// written "NAN", "INF" and "-INF".
QString FloatToStr(double value);
QString FloatToStr(double value, const TFormatSettings& fs);

/// @brief Reads a number: optional blanks, an optional sign, digits with at most one
/// DecimalSeparator, an optional exponent (E or e, optional sign, digits), optional blanks.
/// Thousands separators are not accepted.
/// @throws Exception (Conversion) naming the text when it is no valid number.
double StrToFloat(const QString& text);
double StrToFloat(const QString& text, const TFormatSettings& fs);
bool TryStrToFloat(const QString& text, double& result);
bool TryStrToFloat(const QString& text, double& result, const TFormatSettings& fs);

/// @brief Reads a whole number strictly: an optional sign and decimal digits, nothing else
/// (no blanks), within the 32-bit (or 64-bit) range.
/// @throws Exception (Conversion) naming the text when it is no valid integer.
int32_t StrToInt(const QString& text);
bool TryStrToInt(const QString& text, int32_t& result);
int64_t StrToInt64(const QString& text);
bool TryStrToInt64(const QString& text, int64_t& result);

/// @brief Rounds to the nearest integer, halves to even, as the platform's Round does.
double RoundHalfEven(double value);

} // namespace qv
