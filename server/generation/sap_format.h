#pragma once

#include "core/timestamptext.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qv::server {

/// @brief How the texts of the SAP files are encoded.
enum class TextEncoding { Utf8, Latin1 };

/// @brief The encoding of a settings name: "UTF-8" or "ISO-8859-1" (ignoring case; "UTF8",
/// "LATIN1" and "ISO8859-1" too). Empty for anything else.
std::optional<TextEncoding> EncodingOfName(std::string_view name);

/// @brief The settings name of an encoding: "UTF-8" or "ISO-8859-1".
const char* NameOfEncoding(TextEncoding encoding);

/// @brief The largest amount a line may carry, in hundredths (one trillion pesos), so that
/// the sums of a document stay far from overflowing.
inline constexpr int64_t kMaxLineCents = 100'000'000'000'000;

/// @brief An amount in hundredths, rounded to 2 decimals with halves away from zero as its
/// shortest decimal form reads (1.005 gives 101, not the 100 of its binary value). Empty
/// for a value that is not finite or whose size passes kMaxLineCents.
std::optional<int64_t> CentsOf(double amount);

/// @brief Hundredths written with a point and 2 decimals ("1234.50", "-0.07").
std::string FormatCents(int64_t cents);

/// @brief True for a date pattern of the files: the tokens "yyyy", "yy", "mm", "dd"
/// (ignoring case) and the separators ". - /" and blank, with a year, a month and a day.
bool IsValidDatePattern(std::string_view pattern);

/// @brief The date written after a valid pattern ("yyyymmdd" gives "20240131").
std::string FormatDate(const CivilDateTime& date, std::string_view pattern);

/// @brief "31/01/2024", the form the error lines name dates in.
std::string SpanishDate(const CivilDateTime& date);

/// @brief Appends a text as a field of the files: surrounding characters up to code 32
/// trimmed, tabs, line breaks and other control characters inside it made blanks, cut to
/// `maxCharacters` characters, then encoded. Invalid UTF-8 and characters that ISO-8859-1
/// lacks become "?".
void AppendField(std::string& out, std::string_view utf8, size_t maxCharacters,
                 TextEncoding encoding);

/// @brief Why a code (an account, a cost centre, a business unit) cannot be written as it
/// stands, after the trimming of its ends: "un carácter de control", "bytes que no son
/// UTF-8" or "un carácter que ISO-8859-1 no puede escribir"; empty when it can. Codes are
/// never changed to fit, since a changed code posts to another account.
std::string CodeProblem(std::string_view utf8, TextEncoding encoding);

/// @brief The number of characters of a UTF-8 text (an invalid byte counts as one).
size_t CharacterCount(std::string_view utf8);

} // namespace qv::server
