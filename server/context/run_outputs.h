#pragma once

#include "context/stored_outputs.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qv::server {

class Connection;
struct Session;

/// @brief Who a generated file belongs to: the company, the run's session (log number) and
/// the user whose run wrote it.
struct OutputOwner {
    int company = 0;
    int32_t session = 0;
    std::string user;
    std::string created; ///< when the run wrote it, local time "YYYY-MM-DD HH:MM:SS"
    /// Its bytes in the database, where servers share no folder; empty for a file only on disk.
    std::optional<StoredContent> stored;
};

/// @brief Records that the run of `owner` wrote the file at `path` (absolute, canonical),
/// with its stored bytes when `owner` has some; a file of that path recorded before now
/// belongs to this run (and its earlier stored bytes go). @throws ServerError.
void RecordOutput(Connection& db, const std::string& path, const OutputOwner& owner);

/// @brief The owner of a recorded file; empty for a file no run wrote.
std::optional<OutputOwner> FindOutput(Connection& db, const std::string& path);

/// @brief Forgets a file (after it was removed), and its stored bytes. @throws ServerError.
void ForgetOutput(Connection& db, const std::string& path);

/// @brief The recorded files written before `cutoff` ("YYYY-MM-DD HH:MM:SS").
std::vector<std::string> OutputsBefore(Connection& db, const std::string& cutoff);

/// @brief True when `session` may fetch a file of `owner`: one of the caller's
/// companies, and one of the caller's own runs unless the user's type is "A"
/// (administrator), who reaches every run of those companies.
bool MayReachOutput(const Session& session, const OutputOwner& owner);

} // namespace qv::server
