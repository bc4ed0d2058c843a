#pragma once

#include <span>

namespace qv::server {

/// @brief A country of the demo data (gn_paise).
struct DemoCountry {
    int code; ///< the country code of the tax authority (169 Colombia)
    const char* name;
    const char* abbreviation;
    int dialCode;
    int currency; ///< ISO 4217 numeric code
};

/// @brief A political division of the demo data (gn_divip). A department has
/// municipality 0, a municipality locality 0.
struct DemoDivision {
    int country;
    int department;
    int municipality;
    int locality;
    const char* name;
};

/// @brief Colombia (169) and a few other countries.
std::span<const DemoCountry> DemoCountries();

/// @brief Every Colombian department (with Bogotá) under its DANE code, a few hundred
/// municipalities and the localities of Bogotá and the communes of Medellín.
std::span<const DemoDivision> DemoDivisions();

} // namespace qv::server
