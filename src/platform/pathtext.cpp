#include "pathtext.h"

namespace qv {
namespace {

bool isDelimiter(QChar c) {
    return c == PathDelim;
}

// Index where the file name starts: just after the last delimiter.
qsizetype fileNameStart(const QString& path) {
    return path.lastIndexOf(PathDelim) + 1;
}

// Position of the extension's dot inside the file name, or -1.
qsizetype extensionDot(const QString& path) {
    const qsizetype dot = path.lastIndexOf(QLatin1Char('.'));
    return dot >= fileNameStart(path) ? dot : -1;
}

} // namespace

QString ExtractFilePath(const QString& path) {
    return path.left(fileNameStart(path));
}

QString ExtractFileName(const QString& path) {
    return path.mid(fileNameStart(path));
}

QString ExtractFileExt(const QString& path) {
    const qsizetype dot = extensionDot(path);
    return dot < 0 ? QString() : path.mid(dot);
}

QString ChangeFileExt(const QString& path, const QString& extension) {
    const qsizetype dot = extensionDot(path);
    return (dot < 0 ? path : path.left(dot)) + extension;
}

QString IncludeTrailingPathDelimiter(const QString& path) {
    if (!path.isEmpty() && isDelimiter(path.back()))
        return path;
    return path + PathDelim;
}

QString ExcludeTrailingPathDelimiter(const QString& path) {
    if (!path.isEmpty() && isDelimiter(path.back()))
        return path.chopped(1);
    return path;
}

} // namespace qv
