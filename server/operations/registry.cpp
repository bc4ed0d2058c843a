/*
 * Finds the handler of an operation by name in a fixed table, and gives the handlers their shared
 * tools for reaching arguments, checking companies, filling the answer and attaching blobs.
 */
#include "auth/sessions.h"
#include "base/text.h"
#include "operations/operation.h"
#include "operations/operations.h"

#include <array>

namespace qv::server {
namespace {

constexpr std::array kOperations = {
    OperationEntry{"Set_Appserver", false, &SetAppserver},
    OperationEntry{"ProgramLogin", false, &ProgramLogin},
    OperationEntry{"Procesar", true, &Procesar},
    OperationEntry{"UltimaCorrida", true, &UltimaCorrida},
    OperationEntry{"CorridasEmpresa", true, &CorridasEmpresa},
    OperationEntry{"RegistrarEntrega", true, &RegistrarEntrega},
    OperationEntry{"EjecutarSQL", true, &EjecutarSql},
    OperationEntry{"BuscarFechaServidor", true, &BuscarFechaServidor, true},
    OperationEntry{"Generic", true, &Generic},
    OperationEntry{"DiviPol", true, &DiviPol},
};

} // namespace

wire::Value& Invocation::argument(size_t index) {
    // Asking for an index past the end creates unset values up to it. Growth may move the
    // elements, so don't hold a reference across a call with a higher index.
    if (arguments.size() <= index)
        arguments.resize(index + 1);
    return arguments[index];
}

void Invocation::answer(int32_t code, std::string text) {
    result = Int32Value(code);
    argument(1) = ArrayValue({});
    argument(2) = TextValue(std::move(text));
}

std::optional<int> CompanyOfElement(const wire::Value& element) {
    const auto company = IntegerOfValue(element);
    // The lowest company is 1 here; only the login accepts 0.
    if (!company || *company < 1 || *company > 32767)
        return std::nullopt;
    return static_cast<int>(*company);
}

std::string RefusalOfCompany(const Session& session, int company) {
    if (session.mayUseCompany(company))
        return {};
    return "La empresa " + std::to_string(company) + " no es una de las empresas del usuario " +
           session.userCode;
}

uint32_t Invocation::addBlob(std::unique_ptr<BlobSource> source) {
    // Ids are positions plus one: the first blob gets 1, the second 2. This holds only while blobs
    // are appended and never removed.
    const auto id = static_cast<uint32_t>(blobs.size() + 1);
    blobs.emplace_back(id, std::move(source));
    return id;
}

const OperationEntry* FindOperation(std::string_view name) {
    // The first match wins, so two entries must differ in more than case.
    for (const OperationEntry& entry : kOperations) {
        if (EqualsIgnoringCase(entry.name, name))
            return &entry;
    }
    return nullptr;
}

const wire::ValueArray* ArrayOf(const wire::Value& value) {
    return value.kind_case() == wire::Value::kArray ? &value.array() : nullptr;
}

} // namespace qv::server
