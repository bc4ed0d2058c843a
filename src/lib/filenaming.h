#pragma once

#include <QString>

namespace qv {

/// @brief Names for output files that neither overwrite a file nor collide with a file that
/// another program holds, and the test whether a file is held.
///
/// "Held" is the platform's FileIsHeld: another process has the file open or locks it, or
/// it cannot be opened for reading and writing (read-only, no access). No state: thread-safe,
/// although two callers may of course be given the same free name.
class TGnArchivos {
  public:
    /// @brief The first of <folder><name>_001<ext>, <folder><name>_002<ext>, ... that does
    /// not exist or, with `pBoUseExist`, that exists and is not held. The number has at least
    /// three digits (1000 after 999); the extension is the part of the file name from its
    /// last dot on ("a.txt.txt" gives "a.txt_001.txt").
    /// @throws Exception (InOut) when every number up to 32767 is taken: the sequence does
    /// not go on past the range of its 16-bit counter.
    static QString GenerarSecuenciaArchivo(const QString& pStFileName, bool pBoUseExist);

    /// @brief Sets `pStArchivoError` to `pStFileName` + a random number 000 to 099 + "." +
    /// `pStFileExt` (exactly one dot is added) whose file does not exist or exists and is not
    /// held. The generator is seeded from the clock on every call.
    ///
    /// The first draw is uniform over the 100 numbers; each later draw is among the numbers
    /// not tried yet, so the search ends after at most 100 attempts.
    /// @throws Exception (InOut) when all 100 names exist and are held; `pStArchivoError` is
    /// then left as it was.
    static void GenerarSecuenciaArchivo(const QString& pStFileName, const QString& pStFileExt,
                                        QString& pStArchivoError);

    /// @brief True when a regular file exists under the name (links followed) and is held;
    /// false for a path that does not exist, a folder, and a file nobody holds. Never throws.
    static bool ArchivoenUso(const QString& pStFileName);
};

} // namespace qv
