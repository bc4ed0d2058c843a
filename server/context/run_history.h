#pragma once

#include "context/generator.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qv::server {

class Connection;

/// @brief A file a run wrote: its name in the output folder and the SHA-256 of its bytes
/// (64 lower-case hexadecimal digits).
struct RunFile {
    std::string name;
    std::string sha256;
};

/// @brief One generation run as its journal keeps it (table NM_SAPCR).
struct RunEntry {
    int64_t id = 0; ///< 0 until recorded
    int company = 0;
    std::string processDate; ///< as stored ("YYYY-MM-DD 00:00:00")
    int32_t session = 0;
    std::string user;
    std::string sapUser;
    bool check = false;  ///< the checks only, no file written
    std::string started; ///< stored date-times
    std::string ended;
    int32_t result = 2;
    std::optional<RunTotals> totals; ///< empty when the run ended before its records were read
    std::vector<RunFile> files;      ///< header and item file, or none
};

/// @brief Records a run; an entry with an id replaces the row of that id (a run whose
/// files failed after it was recorded). Returns the row's id. Runs inside the caller's
/// transaction. @throws ServerError.
int64_t RecordRun(Connection& db, const RunEntry& entry);

/// @brief The recorded runs, oldest first, of a company and a process date when given.
std::vector<RunEntry> FindRuns(Connection& db, std::optional<int> company,
                               const std::optional<std::string>& processDate);

/// @brief The latest generation of the company and process date that delivered files
/// (result 0 or 1; checks do not count); empty when there is none.
std::optional<RunEntry> LastDeliveredRun(Connection& db, int company,
                                         const std::string& processDate);

} // namespace qv::server
