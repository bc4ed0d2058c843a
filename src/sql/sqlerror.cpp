/*
 * Words the failures of the database layer and raises them as exceptions. The helpers share no
 * state.
 */
#include "sqlerror.h"

#include "platform/error.h"

#include <QSqlError>

namespace qv {

void ThrowDatabaseError(const QString& message) {
    throw Exception(message, ErrorKind::Database);
}

QString SqlErrorText(const QSqlError& error) {
    QString text = error.databaseText().trimmed();
    if (text.isEmpty())
        text = error.driverText().trimmed();
    return text.isEmpty() ? QStringLiteral("error desconocido de la base de datos") : text;
}

QString WithoutPassword(QString message, const QString& password) {
    // An empty search text would match between characters and scatter the mask through the
    // message.
    if (!password.isEmpty())
        message.replace(password, QStringLiteral("***"));
    return message;
}

} // namespace qv
