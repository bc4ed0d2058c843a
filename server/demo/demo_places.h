#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qv::server {

/// @brief A country of the demo data (gn_paise).
struct DemoCountry {
    int code; ///< the country code of the tax authority (169 Colombia)
    std::string name;
    std::string abbreviation;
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
    std::string name;
};

/// @brief Colombia (169) and a few other countries (countries.tsv, compiled in).
/// @throws ServerError (Internal) when the compiled-in table is malformed.
std::span<const DemoCountry> DemoCountries();

/// @brief Every Colombian department (with Bogotá) under its DANE code, a few hundred
/// municipalities and the localities of Bogotá and the communes of Medellín (divisions.tsv,
/// compiled in). @throws ServerError (Internal) when the compiled-in table is malformed.
std::span<const DemoDivision> DemoDivisions();

/// @brief Reads a table of places: one record a line, its fields separated by tabs, in the
/// order of the struct's members. Blank lines and lines starting with '#' are skipped; a
/// line may end with CR LF. Numbers are whole decimal numbers and names are not empty.
/// @throws ServerError (Internal) naming the first malformed line.
std::vector<DemoCountry> ReadDemoCountries(std::string_view table);
std::vector<DemoDivision> ReadDemoDivisions(std::string_view table);

} // namespace qv::server
