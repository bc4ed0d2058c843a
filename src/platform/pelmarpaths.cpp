/*
 * Finds the installation root from the environment and joins relative paths under it, tolerating
 * differences in letter case. PelmarPath starts from PelmarRoot and walks the parts one by one,
 * listing a folder only when the part is missing as written.
 */
#include "pelmarpaths.h"

#include "pathtext.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringList>

namespace qv {
namespace {

QString environment(const char* name) {
    return qEnvironmentVariable(name);
}

bool isAbsolute(const QString& path) {
    return path.startsWith(PathDelim);
}

// An entry of `folder` named `part` in another letter case; empty when there is none.
QString entryIgnoringCase(const QString& folder, const QString& part) {
    const QString wanted = part.toUpper();
    const QStringList entries =
        QDir(folder.isEmpty() ? QStringLiteral("/") : folder)
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                       QDir::Name);
    for (const QString& entry : entries)
        if (entry.toUpper() == wanted)
            return entry;
    return {};
}

} // namespace

QString PelmarRoot() {
    const QString explicitRoot = environment("PELMAR_ROOT");
    if (!explicitRoot.isEmpty())
        return ExcludeTrailingPathDelimiter(explicitRoot);
    const QString dataHome = environment("XDG_DATA_HOME");
    if (isAbsolute(dataHome)) // the XDG rules ignore a relative value
        return IncludeTrailingPathDelimiter(dataHome) + QStringLiteral("pelmar");
    return IncludeTrailingPathDelimiter(QDir::homePath()) + QStringLiteral(".local/share/pelmar");
}

QString PelmarPath(const QString& relative) {
    static const QRegularExpression separators(QStringLiteral("[/\\\\]"));
    QString path = PelmarRoot();
    bool stillFound = true;
    // With root "/opt/pelmar" holding version/textos.ini, "Version\Textos.ini" first becomes
    // "/opt/pelmar/version", and the second part is then looked up in that corrected folder.
    for (const QString& part : relative.split(separators, Qt::SkipEmptyParts)) {
        const QString asWritten = path + PathDelim + part;
        if (stillFound && !QFileInfo::exists(asWritten)) {
            const QString other = entryIgnoringCase(path, part);
            // Once a part is missing, nothing below it can exist, so the remaining parts are
            // joined without further disk access.
            stillFound = !other.isEmpty();
            if (stillFound) {
                path += PathDelim + other;
                continue;
            }
        }
        path = asWritten;
    }
    return path;
}

} // namespace qv
