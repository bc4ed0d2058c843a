/*
 * Adds CHR to an SQLite connection and reads the declared types of a query's columns, reaching
 * beneath Qt SQL to the raw SQLite handles. Both paths take the handle as a QVariant and compare
 * its type name before casting, so the handle of another driver is not read as an SQLite pointer.
 * Registration belongs to one connection, so each newly opened connection needs its own call
 * before statements use CHR.
 */
#include "sqlitefunctions.h"

#include "sqlerror.h"

#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlQuery>
#include <QSqlResult>
#include <sqlite3.h>

namespace qv {
namespace {

void sqliteChr(sqlite3_context* context, int argc, sqlite3_value** argv) {
    if (argc != 1 || sqlite3_value_type(argv[0]) == SQLITE_NULL) {
        sqlite3_result_null(context);
        return;
    }
    const sqlite3_int64 code = sqlite3_value_int64(argv[0]);
    // The range is tested on the 64-bit value, before the cast narrows it: 0x100000041 would
    // otherwise wrap to 0x41 and come out as "A".
    if (code < 0 || code > 0x10FFFF) {
        sqlite3_result_error(context, "CHR: código de carácter fuera de rango", -1);
        return;
    }
    const auto character = static_cast<char32_t>(code);
    const QByteArray utf8 = QString::fromUcs4(&character, 1).toUtf8();
    // SQLITE_TRANSIENT makes SQLite copy the bytes at once, which is needed because utf8 is
    // destroyed on return.
    sqlite3_result_text(context, utf8.constData(), static_cast<int>(utf8.size()), SQLITE_TRANSIENT);
}

sqlite3_stmt* sqliteStatement(const QSqlQuery& query) {
    const QVariant handle = query.result() ? query.result()->handle() : QVariant();
    if (!handle.isValid() || qstrcmp(handle.typeName(), "sqlite3_stmt*") != 0)
        return nullptr;
    return *static_cast<sqlite3_stmt* const*>(handle.constData());
}

} // namespace

void RegisterSqliteFunctions(const QSqlDatabase& db) {
    const QVariant handle = db.driver()->handle();
    if (!handle.isValid() || qstrcmp(handle.typeName(), "sqlite3*") != 0)
        ThrowDatabaseError(QStringLiteral("No se puede preparar la conexión SQLite"));
    sqlite3* connection = *static_cast<sqlite3* const*>(handle.constData());
    const int rc = sqlite3_create_function(connection, "CHR", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC,
                                           nullptr, &sqliteChr, nullptr, nullptr);
    if (rc != SQLITE_OK)
        ThrowDatabaseError(QString::fromUtf8(sqlite3_errmsg(connection)));
}

std::optional<QStringList> SqliteDeclaredTypes(const QSqlQuery& query, int columns) {
    sqlite3_stmt* statement = sqliteStatement(query);
    if (!statement)
        return std::nullopt;
    QStringList types;
    types.reserve(columns);
    for (int i = 0; i < columns; ++i) {
        const char* declared = sqlite3_column_decltype(statement, i);
        types.append(declared ? QString::fromUtf8(declared) : QString());
    }
    return types;
}

} // namespace qv
