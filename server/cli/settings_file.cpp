/*
 * Reads one command's settings from an ini file into a map, strictly. The inih parser calls
 * takeSetting for each name and value, with a Reading passed through its user pointer; the
 * callback stores the value or notes a problem. ReadSettingsFile then turns the parser's return
 * code into an exception or hands back the values.
 */
#include "cli/settings_file.h"

#include <cerrno>
#include <cstring>
#include <ini.h>

namespace qv::server {
namespace {

// Holds references to the caller's section and known names, so it must not outlive the
// ReadSettingsFile call.
struct Reading {
    const std::string& section;
    const std::set<std::string>& known;
    std::map<std::string, std::string> values;
    std::string problem; ///< the first one; inih gives its line
};

// The section is tested first, so a valid name under another section is still refused. emplace
// does not overwrite: a second "db" leaves the first value and reports a duplicate.
int takeSetting(void* user, const char* section, const char* name, const char* value) {
    auto& reading = *static_cast<Reading*>(user);
    if (reading.section != section)
        reading.problem =
            std::string("settings outside a [") + reading.section + "] section ([" + section + "])";
    else if (!reading.known.count(name))
        reading.problem = std::string("unknown setting '") + name + "'";
    else if (!reading.values.emplace(name, value).second)
        reading.problem = std::string("'") + name + "' is set twice";
    // inih takes 0 as an error and 1 as success.
    return reading.problem.empty() ? 1 : 0;
}

} // namespace

std::map<std::string, std::string> ReadSettingsFile(const std::string& path,
                                                    const std::string& section,
                                                    const std::set<std::string>& known) {
    Reading reading{section, known, {}, {}};
    const int line = ini_parse(path.c_str(), takeSetting, &reading);
    if (line == -1)
        throw SettingsFileError("cannot read the settings file " + path + ": " +
                                std::strerror(errno));
    if (line == -2)
        throw SettingsFileError("not enough memory to read the settings file " + path);
    // With no problem noted, the callback refused nothing, so the parser itself could not
    // understand the line.
    if (line > 0)
        throw SettingsFileError(
            path + " line " + std::to_string(line) + ": " +
            (reading.problem.empty() ? "not a setting (name = value)" : reading.problem));
    return reading.values;
}

} // namespace qv::server
