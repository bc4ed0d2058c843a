#pragma once

#include "platform/field.h"

#include <QMetaType>
#include <QString>

class QSqlField;
class QVariant;

namespace qv {

/// @brief The field of a SQLite column from the type it was declared with (letter case
/// aside): SMALLINT and TINYINT as ftSmallint, BIGINT as ftLargeint, any other *INT* as
/// ftInteger; TIMESTAMP and DATETIME as date-times, DATE, TIME; CHAR* and NCHAR* as fixed
/// text of the declared width, other *CHAR* as text of the declared width or a memo without
/// one; TEXT and CLOB as memos, BLOB, BOOL*; anything else (REAL, NUMERIC...) as ftFloat. An
/// empty type, the type of an expression, gives ftUnknown.
TFieldDef DefOfDeclaredType(const QString& name, const QString& declared);

/// @brief The field of a column from the driver's description (PostgreSQL, ODBC, OCI):
/// integers by their width, floating numbers, dates and times, booleans and blobs as such,
/// anything else as text of the column's width (a memo without one).
TFieldDef DefOfSqlField(const QSqlField& field);

/// @brief The type an expression column takes from the first value it holds: integers as
/// ftLargeint, doubles as ftFloat, bytes as ftBlob, anything else as ftString.
TFieldType TypeOfValue(const QVariant& value);

/// @brief The Qt type that carries values of a field type; text for the kinds without a
/// better one.
QMetaType MetaTypeOf(TFieldType type);

} // namespace qv
