#pragma once

#include <QChar>
#include <QString>

namespace qv {

/// @brief The path delimiter of this system.
inline constexpr QChar PathDelim{u'/'};

/// @brief The folder part of a path: everything up to and including the last "/"; empty
/// when the path has none.
QString ExtractFilePath(const QString& path);

/// @brief The file-name part of a path: everything after the last "/".
QString ExtractFileName(const QString& path);

/// @brief The extension of the file name: from its last dot on, the dot included; empty
/// when the file name has no dot. Dots in the folder part do not count.
QString ExtractFileExt(const QString& path);

/// @brief The path with the extension of its file name replaced by `extension` (given with
/// its dot, or empty to drop it); a file name without extension gets `extension` appended.
QString ChangeFileExt(const QString& path, const QString& extension);

/// @brief The path ending in exactly one more "/" unless it already ends in one; the empty
/// path gives "/".
QString IncludeTrailingPathDelimiter(const QString& path);

/// @brief The path without its trailing "/", when it has one.
QString ExcludeTrailingPathDelimiter(const QString& path);

} // namespace qv
