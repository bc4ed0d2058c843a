/*
 * Chooses the table that receives a query's cached changes: a name set on an SQuery wins,
 * otherwise the statement text is searched. Both sources pass the same identifier check, because
 * the statement builders put the name into the SQL unquoted.
 */
#include "squery.h"

#include "platform/error.h"
#include "updatestatements.h"

#include <QRegularExpression>

namespace qv {
namespace {

QString firstTableAfterFrom(const QString& sql) {
    static const QRegularExpression from(QStringLiteral("\\bFROM\\s+([A-Za-z_][A-Za-z0-9_]*)"),
                                         QRegularExpression::CaseInsensitiveOption);
    const auto match = from.match(sql);
    return match.hasMatch() ? match.captured(1) : QString();
}

} // namespace

QString UpdateTableOf(const TCustomQuery& query) {
    const auto* direct = dynamic_cast<const SQuery*>(&query);
    QString table = direct && !direct->UpdateTableName().isEmpty()
                        ? direct->UpdateTableName()
                        : firstTableAfterFrom(query.SQLText());
    // A statement without a match yields an empty name, which fails here too.
    if (!IsPlainIdentifier(table))
        throw Exception(
            QStringLiteral("%1: no se sabe en qué tabla escribir los cambios").arg(query.Name()));
    return table;
}

} // namespace qv
