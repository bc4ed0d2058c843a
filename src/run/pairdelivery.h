#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace qv::run {

/// @brief A file as it now stands in the public folder, with the SHA-256 of the bytes
/// written there.
struct DeliveredFile {
    std::filesystem::path path;
    std::string sha256;
};

/// @brief A pair whose delivery its owner left half-done (killed, or its machine lost) and
/// that a later delivery into the folder finished.
struct CompletedPair {
    std::string header;
    std::string headerSha256;
    std::string items;
    std::string itemsSha256;
};

/// @brief Records in the journal that a pair stands delivered (`completed`: a delivery its
/// owner left half-done, finished by this one). Called while the pair's intent is still in
/// the folder, which goes only once the call returned: a delivery killed before that is
/// recorded again by the next one. @throws std::exception when it could not record.
using DeliveredRecorder = std::function<void(const CompletedPair& pair, bool completed)>;

/// @brief How a delivery into a public folder ended.
struct PairDeliveryResult {
    bool delivered = false;
    std::vector<DeliveredFile> files;           ///< header, then items, when delivered
    std::vector<std::filesystem::path> retired; ///< where the earlier pair went
    std::vector<CompletedPair> completed;       ///< abandoned deliveries finished first
    /// When not delivered: the line for the run's error log (Spanish, naming the folder or
    /// the file and the system's reason) and the errno behind it, 0 when there is none.
    std::string reason;
    int code = 0;
    /// Records `record` could not make (the intents stay for the next delivery to record).
    std::vector<std::string> unrecorded;
};

/// @brief The SHA-256 the pair's files must have; an empty one is not checked.
struct PairDigests {
    std::string header;
    std::string items;
};

/// @brief Delivers a run's header and item file into `folder` as one pair.
///
/// Both are copied into the folder as unnamed files (hidden names at once where the file
/// system has none) and flushed first. Then, while no other delivery into the folder runs
/// (a lock on the folder), the copies take hidden names, the delivery finishes any that
/// another left half-done, removes the hidden copies nobody holds any more, writes its
/// intent (what it will rename, flushed with the folder) and renames: the earlier pair of
/// the same company and date (and files under the new names) into "Reemplazados/" with its
/// modification time in its name, headers first; then the new items, and the new header
/// last. The header is the pair's commit mark: at every instant each header in the folder
/// has its whole item file beside it and one company and date has one header at most,
/// whenever the process dies. "Reemplazados" must be a real folder, not a link.
///
/// The delivered files are readable by their owner, and by the folder's group when the
/// folder is. Copies whose bytes differ from `expected` are not delivered. A failure leaves
/// the folder with what it held. Every pair that now stands delivered, this one's and those
/// finished for others, goes to `record` before its intent leaves the folder.
PairDeliveryResult DeliverPair(const std::filesystem::path& folder,
                               const std::filesystem::path& header,
                               const std::filesystem::path& items, const PairDigests& expected = {},
                               const DeliveredRecorder& record = {});

/// @brief The text of a failed copy into the public folder: "Error al subir el archivo a
/// '<folder>/'. <reason> (<code>)".
std::string UploadFailure(const std::filesystem::path& folder, int code);

} // namespace qv::run
