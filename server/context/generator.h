#pragma once

#include <cstdint>
#include <functional>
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
};

/// @brief What `Procesar` answers: its result, the output array (element 0 a summary,
/// elements 1 and 2 the server paths of the two files) and the text argument.
struct GenerationResult {
    int32_t result = 2;
    std::vector<std::string> output;
    std::string text;
};

/// @brief Runs a generation for the calling session. Empty until the generation is built
/// into the server; `Procesar` then answers that it is not available.
using Generator = std::function<GenerationResult(CallContext&, const GenerationRequest&)>;

} // namespace qv::server
