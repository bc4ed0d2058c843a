/*
 * Holds the parts of database access that do not depend on the backend, written against the
 * abstract Connection and Statement. Execute and QueryRow follow one path: prepare, bind in order,
 * step, then read the change count or the first row. Declared type texts are normalized before
 * they are matched to a FieldKind, and SqlValue conversions fall back instead of throwing.
 * Transaction ties a write to a scope, so leaving it without a commit rolls back.
 */
#include "db/dialect.h"

#include "base/server_error.h"

#include <cctype>
#include <charconv>
#include <cmath>

namespace qv::server {
namespace {

std::string upperCollapsed(std::string_view text) {
    std::string result;
    bool blank = false;
    for (const char c : text) {
        if (std::isspace(static_cast<unsigned char>(c))) {
            // A blank is only noted here and written before the next visible character, so leading
            // and trailing ones vanish: "  double   precision " becomes "DOUBLE PRECISION".
            blank = !result.empty();
            continue;
        }
        if (blank)
            result += ' ';
        blank = false;
        result += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return result;
}

// "VARCHAR(16)" -> base "VARCHAR", size 16; "VARCHAR" -> size 0.
void splitSize(const std::string& type, std::string& base, int& size) {
    const size_t open = type.find('(');
    base = type.substr(0, open);
    // "VARCHAR (16)" leaves a blank before the parenthesis, which would defeat the exact name
    // match.
    while (!base.empty() && base.back() == ' ')
        base.pop_back();
    size = 0;
    if (open == std::string::npos)
        return;
    const char* first = type.data() + open + 1;
    const char* last = type.data() + type.size();
    // Parsing stops at the first character that is not a digit, so "16)" gives 16; when no number
    // can be read, size stays 0.
    std::from_chars(first, last, size);
}

bool isOneOf(const std::string& value, std::initializer_list<const char*> names) {
    for (const char* name : names) {
        if (value == name)
            return true;
    }
    return false;
}

} // namespace

DeclaredType ParseDeclaredType(std::string_view declared) {
    std::string base;
    int size = 0;
    splitSize(upperCollapsed(declared), base, size);
    if (isOneOf(base, {"VARCHAR", "NVARCHAR", "CHARACTER VARYING", "VARCHAR2"}))
        return {FieldKind::String, size};
    // CHAR without a length means one character in SQL, hence 1 and not 0.
    if (isOneOf(base, {"CHAR", "CHARACTER", "NCHAR"}))
        return {FieldKind::FixedChar, size > 0 ? size : 1};
    if (isOneOf(base, {"TEXT", "CLOB", "NTEXT"}))
        return {FieldKind::Memo, 0};
    if (base == "SMALLINT")
        return {FieldKind::Int16, 0};
    if (isOneOf(base, {"INTEGER", "INT"}))
        return {FieldKind::Int32, 0};
    if (base == "BIGINT")
        return {FieldKind::Int64, 0};
    if (isOneOf(base, {"DOUBLE PRECISION", "DOUBLE", "REAL", "FLOAT", "NUMERIC", "DECIMAL"}))
        return {FieldKind::Float, 0};
    if (isOneOf(base, {"TIMESTAMP", "DATETIME"}))
        return {FieldKind::DateTime, 0};
    if (base == "DATE")
        return {FieldKind::Date, 0};
    if (base == "TIME")
        return {FieldKind::Time, 0};
    if (base == "BOOLEAN")
        return {FieldKind::Boolean, 0};
    if (isOneOf(base, {"BLOB", "BYTEA"}))
        return {FieldKind::Bytes, 0};
    return {};
}

void BindAll(Statement& statement, const std::vector<SqlValue>& values) {
    for (size_t i = 0; i < values.size(); ++i)
        statement.bind(static_cast<int>(i + 1), values[i]);
}

int64_t Execute(Connection& db, std::string_view sql, const std::vector<SqlValue>& values) {
    auto statement = db.prepare(sql);
    BindAll(*statement, values);
    // Steps to the end even if rows come back, so the statement has finished before changes() is
    // read.
    while (statement->step()) {
    }
    return db.changes();
}

std::vector<SqlValue> QueryRow(Connection& db, std::string_view sql,
                               const std::vector<SqlValue>& values) {
    auto statement = db.prepare(sql);
    BindAll(*statement, values);
    std::vector<SqlValue> row;
    // A row found has one entry per column, nulls included, so an empty vector tells the caller
    // that nothing matched.
    if (!statement->step())
        return row;
    for (int i = 0; i < statement->columnCount(); ++i)
        row.push_back(statement->column(i));
    return row;
}

std::string QuotedIdentifier(std::string_view name) {
    std::string quoted = "\"";
    for (const char c : name) {
        quoted += c;
        // Doubling an inner quote keeps it from ending the identifier early.
        if (c == '"')
            quoted += '"';
    }
    return quoted + '"';
}

std::string TextOf(const SqlValue& value) {
    if (const auto* text = std::get_if<std::string>(&value))
        return *text;
    if (const auto* integer = std::get_if<int64_t>(&value))
        return std::to_string(*integer);
    if (const auto* real = std::get_if<double>(&value)) {
        // The shortest form that reads back as the same double takes at most 24 characters, so 32
        // are enough.
        char buffer[32];
        const auto result = std::to_chars(buffer, buffer + sizeof buffer, *real);
        return std::string(buffer, result.ptr);
    }
    return {};
}

int64_t IntegerOf(const SqlValue& value, int64_t fallback) {
    if (const auto* integer = std::get_if<int64_t>(&value))
        return *integer;
    if (const auto* real = std::get_if<double>(&value)) {
        // Truncated when it fits; 2^63 is exact, anything at or beyond it does not.
        const bool fits = *real >= -9223372036854775808.0 && *real < 9223372036854775808.0;
        // NaN fails both comparisons and so also yields the fallback.
        return fits ? static_cast<int64_t>(*real) : fallback;
    }
    if (const auto* text = std::get_if<std::string>(&value)) {
        int64_t result = 0;
        const auto [ptr, ec] = std::from_chars(text->data(), text->data() + text->size(), result);
        // The whole text must be a number: "12" gives 12, while "12a", " 12" and an empty text
        // give the fallback.
        return ec == std::errc() && ptr == text->data() + text->size() ? result : fallback;
    }
    return fallback;
}

Transaction::Transaction(Connection& db) : m_db(db) {
    // If this throws, the object was never constructed and its destructor does not run, so no
    // rollback follows.
    m_db.beginWrite();
}

Transaction::~Transaction() {
    if (!m_done)
        m_db.rollback();
}

void Transaction::commit() {
    if (m_done)
        ThrowInternal("la transacción ya terminó");
    m_db.commit();
    // Set only after the commit succeeds: if it throws, the destructor still rolls back.
    m_done = true;
}

bool Statement::columnInto(int index, SqlValue& out) const {
    ColumnView view;
    if (columnView(index, view))
        return AssignColumnView(view, out);
    SqlValue value = column(index);
    // Equality includes the held type, so integer 1 replaces real 1.0 and counts as a change.
    if (value == out)
        return false;
    out = std::move(value);
    return true;
}

} // namespace qv::server
