/*
 * Builds parameterised INSERT, UPDATE and DELETE statements from field definitions and row values.
 * Column names are checked and written into the text, while values travel as parameters. The table
 * name is inserted as given, so it must be checked beforehand, as UpdateTableOf does.
 */
#include "updatestatements.h"

#include "platform/error.h"

#include <QRegularExpression>
#include <QStringList>

namespace qv {
namespace {

bool isWrittenField(const TField& field) {
    return field.HasProviderFlag(pfInUpdate) && field.AutoGenerateValue() != arAutoInc;
}

QString checkedColumn(const TField& field) {
    if (!IsPlainIdentifier(field.FieldName()))
        throw Exception(
            QStringLiteral("No se puede escribir en la columna '%1'").arg(field.FieldName()));
    return field.FieldName();
}

// The number comes from the count before the parameter is added, so the first is P1. An UPDATE of
// two columns with a one-field key gets P1 and P2 in SET and P3 in WHERE.
QString addParam(UpdateStatement& st, const TField& field, const Variant& value) {
    const QString name = QStringLiteral("P%1").arg(st.params.Count() + 1);
    TParam& p = st.params.CreateParam(field.DataType(), name, ptInput);
    p.SetValue(value);
    return QLatin1Char(':') + name;
}

// A single pfInKey field is enough to make the key fields the whole condition; pfInWhere fields
// count only when there is no key at all.
void addWhere(UpdateStatement& st, const TFields& fields, const TRow& oldValues) {
    bool haveKey = false;
    for (int i = 0; i < fields.Count(); ++i)
        haveKey = haveKey || fields[i].HasProviderFlag(pfInKey);
    QStringList conditions;
    for (int i = 0; i < fields.Count(); ++i) {
        const TField& f = fields[i];
        const bool compared = haveKey ? f.HasProviderFlag(pfInKey)
                                      : f.HasProviderFlag(pfInWhere) && !IsBlobType(f.DataType());
        if (!compared)
            continue;
        const Variant& old = oldValues.at(static_cast<size_t>(f.Index()));
        // In SQL "= NULL" is never true, so an empty old value needs IS NULL and adds no
        // parameter.
        conditions.append(old.isEmptyOrNull()
                              ? checkedColumn(f) + QStringLiteral(" IS NULL")
                              : checkedColumn(f) + QStringLiteral(" = ") + addParam(st, f, old));
    }
    // Without this stop the statement would go out with no condition and hit every row of the
    // table.
    if (conditions.isEmpty())
        throw Exception(QStringLiteral("No se puede localizar el registro: la consulta no tiene "
                                       "campos clave"));
    st.sql += QStringLiteral(" WHERE ") + conditions.join(QStringLiteral(" AND "));
}

} // namespace

bool IsPlainIdentifier(const QString& name) {
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z_][A-Za-z0-9_]{0,127}$"));
    return plain.match(name).hasMatch();
}

UpdateStatement InsertStatement(const QString& table, const TFields& fields, const TRow& row) {
    UpdateStatement st;
    QStringList columns;
    QStringList values;
    for (int i = 0; i < fields.Count(); ++i) {
        const TField& f = fields[i];
        if (!isWrittenField(f))
            continue;
        columns.append(checkedColumn(f));
        values.append(addParam(st, f, row.at(static_cast<size_t>(f.Index()))));
    }
    st.sql = QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                 .arg(table, columns.join(QStringLiteral(", ")), values.join(QStringLiteral(", ")));
    return st;
}

UpdateStatement ModifyStatement(const QString& table, const TFields& fields,
                                const TChangeLogEntry& change) {
    UpdateStatement st;
    QStringList assignments;
    for (int i = 0; i < fields.Count(); ++i) {
        const TField& f = fields[i];
        // Row values are addressed by the field's own Index(), not by the loop position.
        const auto at = static_cast<size_t>(f.Index());
        if (!isWrittenField(f) || change.NewValues.at(at) == change.OldValues.at(at))
            continue;
        assignments.append(checkedColumn(f) + QStringLiteral(" = ") +
                           addParam(st, f, change.NewValues.at(at)));
    }
    // Returning before addWhere means that an unchanged row gives empty sql even when no field
    // could locate it.
    if (assignments.isEmpty())
        return {};
    st.sql = QStringLiteral("UPDATE %1 SET %2").arg(table, assignments.join(QStringLiteral(", ")));
    addWhere(st, fields, change.OldValues);
    return st;
}

UpdateStatement DeleteStatement(const QString& table, const TFields& fields, const TRow& old) {
    UpdateStatement st;
    st.sql = QStringLiteral("DELETE FROM ") + table;
    addWhere(st, fields, old);
    return st;
}

} // namespace qv
