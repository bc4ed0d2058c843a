#pragma once

#include "context/generator.h"
#include "run/rundelivery.h"

#include <cstdint>
#include <functional>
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
    /// What became of its pair, once somebody reported it: empty while nobody did.
    std::optional<run::DeliveryState> delivery;
    std::string deliveryFolder;
    std::string deliveredAt; ///< stored date-time of the report
    std::string deliveredBy; ///< user code of the report
    std::string deliveryReason;
};

/// @brief Records a run; an entry with an id replaces the row of that id (a run whose
/// files failed after it was recorded). Returns the row's id. Runs inside the caller's
/// transaction. @throws ServerError.
int64_t RecordRun(Connection& db, const RunEntry& entry);

/// @brief The recorded runs, oldest first, of a company and a process date when given.
std::vector<RunEntry> FindRuns(Connection& db, std::optional<int> company,
                               const std::optional<std::string>& processDate);

/// @brief Records what became of the pair that a generation of one of the caller's companies
/// wrote under the fact's names: the latest such run, and for a delivered pair only the run
/// whose files had the SHA-256 delivered; a pair once delivered stays so, whatever is
/// reported later. `user` is who reports it. Runs inside the
/// caller's transaction. @return false when no run of those companies wrote that pair.
/// @throws ServerError.
bool RecordDelivery(Connection& db, const run::DeliveryFact& fact, const std::string& user,
                    const std::function<bool(int)>& mayUseCompany);

/// @brief The latest generation of the company and process date whose pair was delivered
/// (into the public folder, or left on the server for the transfer); empty when there is
/// none. A run generated and never delivered does not count.
std::optional<RunEntry> LastDeliveredRun(Connection& db, int company,
                                         const std::string& processDate);

} // namespace qv::server
