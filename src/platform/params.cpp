/*
 * Turns the `:NAME` placeholders of a statement into a parameter list and converts value kinds to
 * field types. FindSqlPlaceholders scans the text once from left to right, ParseSqlParamNames
 * drops the repeats, and ParseSQL rebuilds the list from those names, carrying over parameters
 * that match. The list owns its parameters through pointers, so appending one does not move the
 * others, while ParseSQL and assignment replace them all.
 */
#include "params.h"

#include "error.h"

namespace qv {
namespace {

bool isNameChar(QChar c) {
    return c.isLetterOrNumber() || c == QLatin1Char('_');
}

bool startsAt(const QString& text, qsizetype at, const char* token) {
    return QStringView(text).mid(at).startsWith(QLatin1String(token));
}

/// Position just past a quoted text that opens at `at`; a doubled quote stays inside.
qsizetype skipQuoted(const QString& sql, qsizetype at) {
    const QChar quote = sql[at];
    qsizetype i = at + 1;
    while (i < sql.size()) {
        if (sql[i] != quote)
            ++i;
        else if (i + 1 < sql.size() && sql[i + 1] == quote)
            i += 2;
        else
            return i + 1;
    }
    return i;
}

qsizetype skipLineComment(const QString& sql, qsizetype at) {
    const qsizetype end = sql.indexOf(QLatin1Char('\n'), at);
    return end < 0 ? sql.size() : end + 1;
}

qsizetype skipBlockComment(const QString& sql, qsizetype at) {
    const qsizetype end = sql.indexOf(QLatin1String("*/"), at + 2);
    return end < 0 ? sql.size() : end + 2;
}

bool containsName(const QStringList& names, const QString& name) {
    for (const QString& n : names) {
        if (SameName(n, name))
            return true;
    }
    return false;
}

} // namespace

TFieldType FieldTypeOfVariant(VarType type) {
    switch (type) {
    case VarType::Int8:
        return ftShortint;
    case VarType::UInt8:
        return ftByte;
    case VarType::Int16:
        return ftSmallint;
    case VarType::UInt16:
        return ftWord;
    case VarType::Int32:
        return ftInteger;
    case VarType::UInt32:
        return ftLongWord;
    case VarType::Int64:
    case VarType::UInt64:
        return ftLargeint;
    case VarType::Single:
        return ftSingle;
    case VarType::Double:
        return ftFloat;
    case VarType::Currency:
        return ftCurrency;
    case VarType::Date:
        return ftDateTime;
    case VarType::Boolean:
        return ftBoolean;
    case VarType::OleStr:
        return ftWideString;
    case VarType::String:
        return ftString;
    case VarType::ByteArray:
        return ftBlob;
    default:
        return ftUnknown;
    }
}

void TParam::SetValue(const Variant& value) {
    // The type is derived only while it is unknown, so a declared type survives values of another
    // kind. A Null value gives ftUnknown again and leaves the choice to a later value.
    if (m_type == ftUnknown)
        m_type = FieldTypeOfVariant(value.type());
    // Empty is stored as Null, so a parameter given no value looks the same as one that was
    // cleared.
    m_value = value.isEmpty() ? Variant::Null() : value;
}

// --------------------------------------------------------------------------- TParams

TParams::TParams(const TParams& other) {
    *this = other;
}

TParams& TParams::operator=(const TParams& other) {
    if (this == &other)
        return *this;
    // The copies are built aside first, so a failed allocation leaves this list as it was. The
    // final move destroys the old parameters, and references to them end there.
    std::vector<std::unique_ptr<TParam>> copy;
    copy.reserve(other.m_items.size());
    for (const auto& p : other.m_items)
        copy.push_back(std::make_unique<TParam>(*p));
    m_items = std::move(copy);
    return *this;
}

TParam& TParams::Items(int index) const {
    if (index < 0 || index >= Count())
        ThrowListIndexError(index);
    return *m_items[static_cast<size_t>(index)];
}

TParam* TParams::FindParam(const QString& name) const {
    for (const auto& p : m_items) {
        if (SameName(p->Name(), name))
            return p.get();
    }
    return nullptr;
}

TParam& TParams::ParamByName(const QString& name) const {
    if (TParam* p = FindParam(name))
        return *p;
    throw Exception(QStringLiteral("Parámetro '%1' no encontrado").arg(name));
}

TParam& TParams::CreateParam(TFieldType type, const QString& name, TParamType paramType) {
    // Names are not checked for duplicates; FindParam returns the first match.
    m_items.push_back(std::make_unique<TParam>(name, type, paramType));
    return *m_items.back();
}

void TParams::AssignValues(const TParams& source) {
    for (const auto& p : m_items) {
        if (const TParam* from = source.FindParam(p->Name())) {
            // The type is set before the value: if the source's type is ftUnknown, SetValue can
            // then derive one, which the opposite order would overwrite.
            p->SetDataType(from->DataType());
            p->SetValue(from->Value());
        }
    }
}

void TParams::ParseSQL(const QString& sql) {
    std::vector<std::unique_ptr<TParam>> parsed;
    for (const QString& name : ParseSqlParamNames(sql)) {
        const TParam* old = FindParam(name);
        // The old parameter is copied, not moved, because m_items stays searchable and intact
        // until the whole new list is ready.
        parsed.push_back(old ? std::make_unique<TParam>(*old)
                             : std::make_unique<TParam>(name, ftUnknown, ptInput));
        // A kept parameter takes the spelling of the new statement, since the match ignores case.
        parsed.back()->SetName(name);
    }
    m_items = std::move(parsed);
}

std::vector<SqlPlaceholder> FindSqlPlaceholders(const QString& sql) {
    std::vector<SqlPlaceholder> found;
    qsizetype i = 0;
    while (i < sql.size()) {
        const QChar c = sql[i];
        // Quotes and comments are tested before the colon, so a `:NAME` inside them is passed over
        // as a whole.
        if (c == QLatin1Char('\'') || c == QLatin1Char('"')) {
            i = skipQuoted(sql, i);
        } else if (startsAt(sql, i, "--")) {
            i = skipLineComment(sql, i);
        } else if (startsAt(sql, i, "/*")) {
            i = skipBlockComment(sql, i);
        } else if (startsAt(sql, i, "::")) {
            // Both colons are skipped together; otherwise the second one in "x::int" would start a
            // placeholder named "int".
            i += 2;
        } else if (c == QLatin1Char(':') && i + 1 < sql.size() && isNameChar(sql[i + 1])) {
            qsizetype end = i + 1;
            while (end < sql.size() && isNameChar(sql[end]))
                ++end;
            // For "id = :ID" the colon is at 5 and `end` is 8, giving start 5, length 3 and the
            // name "ID".
            found.push_back({i, end - i, sql.mid(i + 1, end - i - 1)});
            i = end;
        } else {
            ++i;
        }
    }
    return found;
}

QStringList ParseSqlParamNames(const QString& sql) {
    QStringList names;
    for (const SqlPlaceholder& p : FindSqlPlaceholders(sql)) {
        if (!containsName(names, p.name))
            names.append(p.name);
    }
    return names;
}

} // namespace qv
