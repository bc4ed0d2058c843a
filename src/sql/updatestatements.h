#pragma once

#include "platform/dataset.h"

#include <QString>

namespace qv {

/// @brief A statement that writes one cached change, with its `:P1`, `:P2`... parameters.
struct UpdateStatement {
    QString sql; ///< empty: nothing to write
    TParams params;
};

/// @brief True for a plain SQL identifier: a letter or "_" followed by letters, digits or
/// "_", at most 128 characters.
bool IsPlainIdentifier(const QString& name);

/// @brief The INSERT of a new row into `table`: the fields marked pfInUpdate, auto-increment
/// fields left to the database.
/// @throws Exception (General) for a written field whose name is no plain identifier.
UpdateStatement InsertStatement(const QString& table, const TFields& fields, const TRow& row);

/// @brief The UPDATE of a changed row: the pfInUpdate fields (auto-increment ones aside) whose
/// value changed, the row found by its old values as DeleteStatement finds it. Empty sql
/// when no written field changed.
/// @throws Exception (General) as DeleteStatement does, or for a written field whose name is
/// no plain identifier.
UpdateStatement ModifyStatement(const QString& table, const TFields& fields,
                                const TChangeLogEntry& change);

/// @brief The DELETE of a row, found by the old values of the pfInKey fields, else of the
/// pfInWhere fields that are no memos or blobs; an empty old value is compared as IS NULL.
/// @throws Exception (General) when no field can find the row, or a compared field's name is
/// no plain identifier.
UpdateStatement DeleteStatement(const QString& table, const TFields& fields, const TRow& old);

} // namespace qv
