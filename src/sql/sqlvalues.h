#pragma once

#include "driverkind.h"
#include "platform/field.h"
#include "platform/params.h"
#include "platform/variant.h"

#include <QSql>
#include <QVariant>

namespace qv {

/// @brief The variant of a value read through Qt SQL: NULL as Null, booleans, signed and
/// unsigned integers widened to 64 bits, floating numbers as doubles, dates, times and
/// date-times as dates, bytes as byte arrays, anything else as text.
Variant VariantOfQt(const QVariant& value);

/// @brief The variant of a column value: as VariantOfQt, except that text in a column of a
/// date or time type is read as "YYYY-MM-DD[( |T)HH:MM[:SS[.fraction]]]", the form SQLite
/// keeps date-times in.
/// @throws Exception (Conversion) naming the column when such text is no valid date-time.
Variant ValueOfColumn(const QVariant& value, const TFieldDef& def);

/// @brief The value a parameter is bound with on a database of `kind`. An empty or NULL
/// value is a NULL of the parameter's type (of text on SQLite). SQLite gets date-times as
/// "YYYY-MM-DD HH:MM:SS[.zzz]" text and booleans as 1 or 0; the other kinds get a date for
/// an ftDate parameter and a date-time for the rest.
/// @throws Exception (VariantConversion) for a value that is an array.
QVariant QtValueOf(const TParam& param, DbKind kind);

/// @brief The Qt binding direction of a parameter type; input for unknown.
QSql::ParamType QtDirectionOf(TParamType type);

} // namespace qv
