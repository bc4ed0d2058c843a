/*
 * Resolves the provider name a client sends to the function that answers it, by a top-to-bottom
 * search of a fixed table that ignores letter case.
 */
#include "base/text.h"
#include "providers/providers.h"

#include <array>
#include <utility>

namespace qv::server {
namespace {

constexpr std::array<std::pair<std::string_view, ProviderFunction>, 6> kProviders = {{
    {"DtsPNmSapMc", &ProvideNmSapMc},
    {"DtsPGnPakac", &ProvideGnPakac},
    {"DtsPTemporal", &ProvideTemporal},
    {"DtsPGnDloge", &ProvideGnDloge},
    {"DtsPGnRgpro", &ProvideGnRgpro},
    {"DtsPGnEmpre", &ProvideGnEmpre},
}};

} // namespace

ProviderFunction FindProvider(std::string_view name) {
    for (const auto& [providerName, function] : kProviders) {
        if (EqualsIgnoringCase(providerName, name))
            return function;
    }
    // OpenProvider answers a null result with NOT_FOUND.
    return nullptr;
}

} // namespace qv::server
