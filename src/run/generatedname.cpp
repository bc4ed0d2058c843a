/*
 * Splits a generated file's name into its key and session with one whole-name pattern, compiled
 * once on the first call.
 */
#include "run/generatedname.h"

#include <regex>

namespace qv::run {

std::optional<GeneratedName> ParseGeneratedName(const std::string& name) {
    static const std::regex generated(R"(^SAP(?:CAB|DET)_(\d+_\d{8})_(\d+)\.txt$)");
    std::smatch match;
    if (!std::regex_match(name, match, generated))
        return std::nullopt;
    return GeneratedName{match[1].str(), match[2].str()};
}

} // namespace qv::run
