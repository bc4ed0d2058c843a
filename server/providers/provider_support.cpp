#include "base/server_error.h"
#include "base/text.h"
#include "db/schema.h"
#include "providers/provider.h"

#include <limits>

namespace qv::server {
namespace {

bool sameName(std::string_view a, std::string_view b) {
    if (!a.empty() && a.front() == ':')
        a.remove_prefix(1);
    if (!b.empty() && b.front() == ':')
        b.remove_prefix(1);
    return EqualsIgnoringCase(a, b);
}

// The declared type of a column without one (an expression), from its first value.
DeclaredType inferredType(const SqlValue& value) {
    if (const auto* integer = std::get_if<int64_t>(&value)) {
        const bool fits = *integer >= std::numeric_limits<int32_t>::min() &&
                          *integer <= std::numeric_limits<int32_t>::max();
        return {fits ? FieldKind::Int32 : FieldKind::Int64, 0};
    }
    if (std::holds_alternative<double>(value))
        return {FieldKind::Float, 0};
    if (std::holds_alternative<Blob>(value))
        return {FieldKind::Bytes, 0};
    return {FieldKind::Memo, 0};
}

size_t approximateSize(const SqlValue& value) {
    if (const auto* text = std::get_if<std::string>(&value))
        return text->size() + 4;
    if (const auto* blob = std::get_if<Blob>(&value))
        return blob->bytes.size() + 4;
    return 10;
}

bool isDateParam(const wire::Param& param) {
    return param.type() == wire::FIELD_DATE || param.type() == wire::FIELD_DATETIME ||
           param.type() == wire::FIELD_TIME;
}

[[noreturn]] void missing(std::string_view name) {
    ThrowInvalid("Falta el parámetro " + std::string(name));
}

} // namespace

void StreamStatement(Statement& statement, PacketWriter& out) {
    bool hasRow = statement.step();
    // The columns the schema keeps to itself are not served.
    std::vector<int> served;
    for (int i = 0; i < statement.columnCount(); ++i) {
        if (!IsHiddenColumn(statement.columnInfo(i).name))
            served.push_back(i);
    }
    const size_t columns = served.size();
    std::vector<DeclaredType> types;
    std::vector<wire::FieldDef> fields;
    for (const int i : served) {
        const ColumnInfo info = statement.columnInfo(i);
        DeclaredType type = ParseDeclaredType(info.declaredType);
        if (type.kind == FieldKind::Unknown)
            type = hasRow ? inferredType(statement.column(i)) : DeclaredType{FieldKind::Memo, 0};
        wire::FieldDef field;
        field.set_name(info.name);
        field.set_type(WireFieldType(type.kind));
        field.set_size(type.size);
        field.set_required(info.notNull);
        fields.push_back(std::move(field));
        types.push_back(type);
    }
    out.fields(fields);
    // One set of values for the whole stream: each row reuses their buffers. A value equal
    // to the one above it (dates, codes, flags) keeps its encoded form.
    std::vector<SqlValue> values(columns);
    std::vector<wire::Value> cells(columns);
    std::vector<char> changed(columns, 1);
    for (int64_t number = 1; hasRow; ++number) {
        size_t bytes = 0;
        for (size_t i = 0; i < columns; ++i) {
            SqlValue& value = values[i];
            changed[i] = static_cast<char>(changed[i] | statement.columnInto(served[i], value));
            bytes += approximateSize(value);
            if (bytes > kMaxRowBytes)
                throw ServerError(ErrorCode::ResourceExhausted,
                                  "La fila " + std::to_string(number) +
                                      " del resultado ocupa más de " + SizeText(kMaxRowBytes) +
                                      ", el máximo que admite el servidor");
        }
        out.beginRow(bytes);
        for (size_t i = 0; i < columns; ++i) {
            if (changed[i]) {
                SetWireValue(values[i], types[i], cells[i]);
                changed[i] = 0;
            }
            out.value(cells[i]);
        }
        out.endRow();
        hasRow = statement.step();
    }
    out.finish();
}

const wire::Param* FindParam(const wire::OpenProviderRequest& request, std::string_view name) {
    for (const wire::Param& param : request.params()) {
        if (sameName(param.name(), name))
            return &param;
    }
    return nullptr;
}

SqlValue SqlValueOfParam(const wire::Param& param) {
    if (isDateParam(param) && param.value().kind_case() == wire::Value::kDouble) {
        wire::Value date;
        date.set_date(param.value().double_());
        return SqlValueOf(date);
    }
    return SqlValueOf(param.value());
}

int64_t RequiredInteger(const wire::OpenProviderRequest& request, std::string_view name) {
    const wire::Param* param = FindParam(request, name);
    if (!param || IsNullOrEmpty(param->value()))
        missing(name);
    const auto value = IntegerOfValue(param->value());
    if (!value)
        ThrowInvalid("El parámetro " + std::string(name) + " debe ser un número entero");
    return *value;
}

std::optional<std::string> OptionalText(const wire::OpenProviderRequest& request,
                                        std::string_view name) {
    const wire::Param* param = FindParam(request, name);
    if (!param || IsNullOrEmpty(param->value()))
        return std::nullopt;
    return TextOf(SqlValueOfParam(*param));
}

void BindRequestParams(Statement& statement, const wire::OpenProviderRequest& request) {
    int positional = 0;
    for (int i = 1; i <= statement.parameterCount(); ++i) {
        const std::string name = statement.parameterName(i);
        if (name.empty()) {
            if (positional >= request.params_size())
                missing("?" + std::to_string(i));
            statement.bind(i, SqlValueOfParam(request.params(positional++)));
            continue;
        }
        const wire::Param* param = FindParam(request, name);
        if (!param)
            missing(":" + name);
        statement.bind(i, SqlValueOfParam(*param));
    }
}

} // namespace qv::server
