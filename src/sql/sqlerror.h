#pragma once

#include <QString>

class QSqlError;

namespace qv {

/// @brief Raises an error of the database layer.
/// @throws Exception (Database) with `message`, always.
[[noreturn]] void ThrowDatabaseError(const QString& message);

/// @brief The driver's text for an error: the database's own words when it gave some, else
/// the driver's, else a general text; never empty.
QString SqlErrorText(const QSqlError& error);

/// @brief `message` with every occurrence of `password` masked, so that no message shows
/// it; unchanged for an empty password.
QString WithoutPassword(QString message, const QString& password);

} // namespace qv
