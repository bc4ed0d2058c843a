#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace qv::server {

struct CallContext;

/// @brief The checked input of `Procesar`.
struct GenerationRequest {
    std::string queryText;  ///< the client's record query, lines ended by CR LF
    double processDate = 0; ///< days since 30 December 1899, no time of day
    std::string sapUser;    ///< as typed, untrimmed
    int32_t sessionId = 0;  ///< the log identity of the run
    bool checkOnly = false; ///< run the checks only: no file is written
};

/// @brief What a run's documents came to: those written (for a check: that would be),
/// their lines (clearing lines included), those rejected, and the sums of the written
/// lines by side, in hundredths.
struct RunTotals {
    int64_t documents = 0;
    int64_t lines = 0;
    int64_t rejected = 0;
    int64_t zeros = 0; ///< records of amount zero, left out
    int64_t debitCents = 0;
    int64_t creditCents = 0;
    int64_t parts = 0; ///< the header file's documents: one per part of a split document
};

/// @brief What `Procesar` answers: its result, the output array (element 0 a summary,
/// elements 1 and 2 the server paths of the two files, empty for a check) and the text
/// argument. `totals` are set once every record was read; they follow the paths on the wire.
struct GenerationResult {
    int32_t result = 2;
    std::vector<std::string> output;
    std::string text;
    std::optional<RunTotals> totals = std::nullopt;
    std::string headerSha256; ///< of the files written, when there are some
    std::string itemsSha256;
};

/// @brief Runs a generation for the calling session. Empty until the generation is built
/// into the server; `Procesar` then answers that it is not available.
using Generator = std::function<GenerationResult(CallContext&, const GenerationRequest&)>;

} // namespace qv::server
