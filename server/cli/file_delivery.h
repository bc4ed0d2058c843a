#pragma once

#include <filesystem>
#include <vector>

namespace qv::server {

/// @brief Copies a run's header and item file into `folder` as one pair, or none of them:
/// both are copied under temporary names first, then the pair that earlier runs delivered
/// for the same company and date ("SAPCAB_<company>_<yyyymmdd>_<other session>.txt" and its
/// SAPDET, and files under the new names) moves into "Reemplazados/" under the folder, each
/// with its modification time added to its name ("..._20240229-101500.txt", never deleted),
/// then both take their names. So the folder holds one current pair, as a delivery from the
/// process form leaves it; hidden copies an hour old that a killed delivery left go too.
/// Deliveries into one folder, the form's included, take turns (a lock on the folder).
/// Returns the delivered paths. @throws FileError (Spanish, naming
/// the file); the folder then holds what it held.
std::vector<std::filesystem::path> DeliverPair(const std::filesystem::path& folder,
                                               const std::filesystem::path& header,
                                               const std::filesystem::path& items);

} // namespace qv::server
