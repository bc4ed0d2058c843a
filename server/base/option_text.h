#pragma once

#include <string>
#include <string_view>

namespace qv::server {

/// @brief The texts of the usage errors about a command's options that more than one layer
/// gives (the command line, the company and SAP settings commands, the users): written once,
/// so that the same fault reads the same wherever it is found.

/// @brief "falta --company".
std::string MissingOptionText(std::string_view option);

/// @brief "opción desconocida --bukrs para company".
std::string UnknownOptionText(std::string_view option, std::string_view command);

/// @brief "--company debe ser un código de empresa de 1 a 32767: '<text>'".
std::string CompanyCodeText(std::string_view text);

/// @brief "la empresa 7 no existe".
std::string NoSuchCompanyText(int company);

} // namespace qv::server
