/*
 * Finds the parameters of a provider request and turns them into statement values. Lookups by name
 * go through FindParam(), and the typed readers and the binding of a statement build on it.
 * Conversion goes through SqlValueOfParam() except for required integers, which are read from the
 * wire value directly.
 */
#include "base/server_error.h"
#include "base/text.h"
#include "providers/provider.h"

namespace qv::server {
namespace {

// Drops at most one leading colon from either side, so ":PSM_COD_EMPR" matches "psm_cod_empr".
bool sameName(std::string_view a, std::string_view b) {
    if (!a.empty() && a.front() == ':')
        a.remove_prefix(1);
    if (!b.empty() && b.front() == ':')
        b.remove_prefix(1);
    return EqualsIgnoringCase(a, b);
}

bool isDateParam(const wire::Param& param) {
    return param.type() == wire::FIELD_DATE || param.type() == wire::FIELD_DATETIME ||
           param.type() == wire::FIELD_TIME;
}

[[noreturn]] void missing(std::string_view name) {
    ThrowInvalid("Falta el parámetro " + std::string(name));
}

} // namespace

// With duplicate names the first one in the request wins. The pointer leads into the request and
// is good only while that lives unchanged.
const wire::Param* FindParam(const wire::OpenProviderRequest& request, std::string_view name) {
    for (const wire::Param& param : request.params()) {
        if (sameName(param.name(), name))
            return &param;
    }
    return nullptr;
}

SqlValue SqlValueOfParam(const wire::Param& param) {
    // Rewraps the number as a date value so that it is not bound as a plain real. Values of other
    // kinds pass through as they came.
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
    // Counts the unnamed parameters apart from i. For "?, :a, ?" index 1 takes request parameter 0
    // and index 3 takes request parameter 1. The request's list is read in order whatever its
    // names, so a named entry also uses up a position.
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
        // Absence is what is refused here: a parameter sent with a null value still goes on to be
        // bound.
        if (!param)
            missing(":" + name);
        statement.bind(i, SqlValueOfParam(*param));
    }
}

} // namespace qv::server
