/*
 * Builds the Spanish texts of faults in options and companies and only returns them; the caller
 * chooses how to raise them, as AddUser does with ThrowInvalid.
 */
#include "base/option_text.h"

namespace qv::server {

std::string MissingOptionText(std::string_view option) {
    return "falta --" + std::string(option);
}

std::string UnknownOptionText(std::string_view option, std::string_view command) {
    return "opción desconocida --" + std::string(option) + " para " + std::string(command);
}

// The range is part of the wording; no check is made here.
std::string CompanyCodeText(std::string_view text) {
    return "--company debe ser un código de empresa de 1 a 32767: '" + std::string(text) + "'";
}

std::string NoSuchCompanyText(int company) {
    return "la empresa " + std::to_string(company) + " no existe";
}

} // namespace qv::server
