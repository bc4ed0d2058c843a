#pragma once

#include "db/dialect.h"
#include "qvorpane.pb.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qv::server {

namespace wire = qvorpane::wire;

/// @brief True for the empty value and for null.
bool IsNullOrEmpty(const wire::Value& value);

/// @brief The integer a value holds: any integer kind, a real or currency without
/// fraction, or a text that is a whole number (surrounding blanks allowed).
std::optional<int64_t> IntegerOfValue(const wire::Value& value);

/// @brief The text of a text value (either string kind); empty for any other kind.
std::optional<std::string> TextOfValue(const wire::Value& value);

/// @brief The day count of a date value, or of a real sent for a date.
std::optional<double> DateOfValue(const wire::Value& value);

/// @brief Values the server writes back. Texts use the call interface's wide-string kind.
wire::Value TextValue(std::string text);
wire::Value Int32Value(int32_t value);
wire::Value Int64Value(int64_t value);
/// @brief A currency value: a count of 1/10000.
wire::Value CurrencyValue(int64_t tenThousandths);
wire::Value DateValue(double oleDate);
wire::Value ArrayValue(std::vector<wire::Value> elements);
wire::Value BytesValue(std::string bytes);

/// @brief The value as a statement parameter: integers, booleans (0/1), reals, currency
/// (as a real), texts, bytes; dates become the stored text ("YYYY-MM-DD HH:MM:SS").
/// @throws ServerError (InvalidArgument) for an array or a date outside years 1..9999.
SqlValue SqlValueOf(const wire::Value& value);

/// @brief A column value for a field of that declared type: integers by their size,
/// TIMESTAMP text as a date, CHAR(n) padded to n, BLOB as bytes, NULL as null.
wire::Value WireValueOf(const SqlValue& value, const DeclaredType& type);
/// @brief The same into an existing value, reusing what it holds (a text's buffer).
void SetWireValue(const SqlValue& value, const DeclaredType& type, wire::Value& out);

/// @brief The wire's field type of a declared type.
wire::FieldType WireFieldType(FieldKind kind);

} // namespace qv::server
