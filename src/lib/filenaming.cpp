/*
 * Picks output file names by testing numbered candidates against the file system. One search
 * counts up from 001 and can settle for an existing file that nobody holds; the other goes through
 * 100 suffixes in random order and takes the first that is missing or not held. Neither creates or
 * reserves the file, so an answer holds only for the moment of the test. Both throw when their
 * numbers run out.
 */
#include "filenaming.h"

#include "platform/error.h"
#include "platform/fileheld.h"
#include "platform/filesystem.h"
#include "platform/numberpatterns.h"
#include "platform/pathtext.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <numeric>
#include <random>

namespace qv {
namespace {

constexpr int kLastSequence = 32767;
constexpr int kSuffixes = 100;

struct PathParts {
    QString folder;
    QString base;
    QString extension;
};

// The extension keeps its dot and the folder its final separator, so the parts join again with
// nothing between them: "nomina.txt" gives "nomina" and ".txt".
PathParts splitPath(const QString& path) {
    const QString name = ExtractFileName(path);
    const QString extension = ExtractFileExt(path);
    return {ExtractFilePath(path), name.first(name.size() - extension.size()), extension};
}

// All texts go in with one arg call, so a percent sign in the folder or name is not taken for a
// placeholder.
QString sequenced(const PathParts& p, int n) {
    return QStringLiteral("%1%2_%3%4")
        .arg(p.folder, p.base, QString::asprintf("%.3d", n), p.extension);
}

bool isFreeName(const QString& candidate) {
    return !FileExists(candidate);
}

// Linux has no share modes: a file can be taken for writing when nobody else holds it.
bool isReusable(const QString& candidate) {
    return !FileIsHeld(candidate);
}

std::mt19937 clockSeededGenerator() {
    const auto ticks = std::chrono::high_resolution_clock::now().time_since_epoch().count();
    return std::mt19937(static_cast<std::mt19937::result_type>(ticks));
}

// The 100 suffixes in a random order: trying them in turn draws uniformly first and never
// draws a name twice.
std::array<int, kSuffixes> shuffledSuffixes() {
    std::array<int, kSuffixes> suffixes{};
    std::iota(suffixes.begin(), suffixes.end(), 0);
    std::mt19937 generator = clockSeededGenerator();
    std::shuffle(suffixes.begin(), suffixes.end(), generator);
    return suffixes;
}

// The dot is added here, so the extension comes without one, unlike in PathParts; suffix 7 is
// written as "007".
QString errorFileName(const QString& stem, int suffix, const QString& extension) {
    return stem + FormatFloat(QStringLiteral("00#"), suffix) + u'.' + extension;
}

} // namespace

QString TGnArchivos::GenerarSecuenciaArchivo(const QString& pStFileName, bool pBoUseExist) {
    const PathParts parts = splitPath(pStFileName);
    QString candidate = sequenced(parts, 1);
    if (isFreeName(candidate))
        return candidate;
    // Each pass first decides on the previous candidate, known to exist, and only then builds the
    // next. With 001 held, 002 existing but not held and pBoUseExist true, the pass for n = 3
    // returns 002.
    for (int n = 2; n <= kLastSequence; ++n) {
        if (pBoUseExist && !ArchivoenUso(candidate))
            return candidate;
        candidate = sequenced(parts, n);
        if (isFreeName(candidate))
            return candidate;
    }
    // The loop leaves the last number found to exist but not yet tested for being held, so that
    // test is made here.
    if (pBoUseExist && !ArchivoenUso(candidate))
        return candidate;
    throw Exception(QStringLiteral("No hay número de secuencia libre para el archivo %1 "
                                   "(001 a %2 ocupados)")
                        .arg(pStFileName)
                        .arg(kLastSequence),
                    ErrorKind::InOut);
}

void TGnArchivos::GenerarSecuenciaArchivo(const QString& pStFileName, const QString& pStFileExt,
                                          QString& pStArchivoError) {
    for (const int suffix : shuffledSuffixes()) {
        const QString candidate = errorFileName(pStFileName, suffix, pStFileExt);
        if (isFreeName(candidate) || isReusable(candidate)) {
            pStArchivoError = candidate;
            return;
        }
    }
    throw Exception(QStringLiteral("No hay nombre libre para el archivo de errores %1 "
                                   "(000 a 099 en uso)")
                        .arg(pStFileName + QStringLiteral("???.") + pStFileExt),
                    ErrorKind::InOut);
}

bool TGnArchivos::ArchivoenUso(const QString& pStFileName) {
    return FileIsHeld(pStFileName);
}

} // namespace qv
