#pragma once

#include <optional>
#include <string>

namespace qv::run {

/// @brief What the name of a generated file says: "SAPCAB_<company>_<yyyymmdd>_<session>.txt"
/// (or "SAPDET_..."), the company and date as one key and the session.
struct GeneratedName {
    std::string companyAndDate; ///< "1_20240229"
    std::string session;
};

/// @brief The parts of a generated file's name; empty for any other name.
std::optional<GeneratedName> ParseGeneratedName(const std::string& name);

} // namespace qv::run
