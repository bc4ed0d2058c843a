#pragma once

#include "formatsettings.h"

#include <QString>
#include <cstdint>

namespace qv {

/// @brief Writes a number with a number pattern.
///
/// "0" is a digit always written, "#" a digit written only when significant (the first "0"
/// before the point and the last "0" after it fix the least number of digits written), the
/// first "." places the decimal separator, a "," anywhere in the integer part asks for
/// thousands grouping with ThousandSeparator (other "," and "." are not written), "E+",
/// "E-", "e+", "e-" followed by zeros write an exponent ("E-" writes a sign only for negative
/// exponents; what follows the exponent is literal text), text in double or single quotes is
/// written as it stands and other characters are copied. Integer digits beyond the pattern's
/// are all written. Up to three sections split by ";": positive, negative (written without a
/// minus sign), zero (used when the value rounds to zero at the first section's decimals);
/// an empty second or third section falls back to the first. With the first section a
/// negative value is written with a leading "-", unless it rounds to zero. Values are rounded
/// to the pattern's decimals with halves away from zero, from the shortest decimal text that
/// reads back as the same double. An empty first section writes the general form
/// (FloatToStr); NaN and infinities are written "NAN", "INF" and "-INF".
QString FormatFloat(const QString& pattern, double value);
QString FormatFloat(const QString& pattern, double value, const TFormatSettings& fs);

/// @brief The general number form: the shortest text with at most 15 significant digits
/// that stands for the value, the settings' decimal separator, no grouping; an exponent
/// ("1,5E20", "1E-6") only when the decimal exponent is below -5 or above 14. NaN and
/// infinities are written "NAN", "INF" and "-INF".
QString FloatToStr(double value);
QString FloatToStr(double value, const TFormatSettings& fs);

/// @brief Reads a number: optional blanks, an optional sign, digits with at most one
/// DecimalSeparator, an optional exponent (E or e, optional sign, digits), optional blanks.
/// Thousands separators are not accepted. Blanks are characters with codes up to 32; a
/// leading or trailing separator (",5", "5,") is accepted. Magnitudes too small for a double
/// read as zero; too large ones are no valid number. Independent of the C library's locale.
/// @throws Exception (Conversion) naming the text when it is no valid number; the Try forms
/// return false instead and leave `result` unchanged.
double StrToFloat(const QString& text);
double StrToFloat(const QString& text, const TFormatSettings& fs);
bool TryStrToFloat(const QString& text, double& result);
bool TryStrToFloat(const QString& text, double& result, const TFormatSettings& fs);

/// @brief Reads a whole number strictly: an optional sign and decimal digits, nothing else
/// (no blanks), within the 32-bit (or 64-bit) range.
/// @throws Exception (Conversion) naming the text when it is no valid integer; the Try forms
/// return false instead and leave `result` unchanged.
int32_t StrToInt(const QString& text);
bool TryStrToInt(const QString& text, int32_t& result);
int64_t StrToInt64(const QString& text);
bool TryStrToInt64(const QString& text, int64_t& result);

/// @brief Rounds to the nearest integer, halves to even, as the platform's Round does
/// (2.5 gives 2, 3.5 gives 4, -2.5 gives -2). NaN and infinities come back unchanged.
double RoundHalfEven(double value);

} // namespace qv
