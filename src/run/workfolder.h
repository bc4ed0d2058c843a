#pragma once

#include "core/uniquefd.h"

#include <filesystem>
#include <string>

namespace qv::run {

/// @brief A private folder for one run's files ("<prefix>-XXXXXX" under `parent`, its
/// owner's alone), removed with its content when the object goes. Its owner holds a lock
/// in it for as long as it lives, so the folders of runs that were killed are told from
/// those of runs under way and removed by the next run (RemoveAbandoned).
class PrivateWorkFolder {
  public:
    /// @throws std::system_error when the folder cannot be made.
    PrivateWorkFolder(const std::filesystem::path& parent, const std::string& prefix);
    ~PrivateWorkFolder();
    PrivateWorkFolder(const PrivateWorkFolder&) = delete;
    PrivateWorkFolder& operator=(const PrivateWorkFolder&) = delete;

    const std::filesystem::path& path() const { return m_path; }

    /// @brief Removes this user's "<prefix>-*" folders under `parent` whose owner is gone.
    static void RemoveAbandoned(const std::filesystem::path& parent, const std::string& prefix);

  private:
    std::filesystem::path m_path;
    UniqueFd m_lock;
};

/// @brief Removes from `folder` the fetched files of the other sessions of the company and
/// date of the generated file `name`, so it keeps the latest pair of each company and date.
void KeepLatestPair(const std::filesystem::path& folder, const std::string& name);

} // namespace qv::run
