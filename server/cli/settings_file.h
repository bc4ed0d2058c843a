#pragma once

#include <map>
#include <set>
#include <stdexcept>
#include <string>

namespace qv::server {

/// @brief A settings file that cannot be read or holds something that is no setting.
struct SettingsFileError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

/// @brief The settings of one command in an ini file: keys named as the command's options
/// without their dashes, under a section named as the command:
///
///     [serve]
///     # a comment line (or ;)
///     db = /var/lib/qvorpane/qvorpane.db   ; a comment after a blank and ";"
///
/// Values are taken as they stand after the "=" (surrounding blanks dropped); lines may be of
/// any length.
/// @throws SettingsFileError for a file that cannot be read, a folder, or a file that others
/// than its owner may write; naming the file and line, for a line that is neither a section,
/// a setting nor a comment, a section other than `section`, a key not in `known`, or a key
/// given twice (the first such line).
std::map<std::string, std::string> ReadSettingsFile(const std::string& path,
                                                    const std::string& section,
                                                    const std::set<std::string>& known);

} // namespace qv::server
