#pragma once

#include <filesystem>
#include <string>

namespace qv::server::bench {

/// @brief The child's side: a server in this process on `database` (outputs in `output`), the
/// log-in of ANA with `password` and one Procesar of the form's query on `date` (a day
/// count). Prints one line, "seconds peak-kilobytes result summary", and returns the exit
/// code (1 when the log-in or the call failed). The child runs apart so that its peak memory
/// is the generation's, not that of building the database.
int RunGenerationChild(const std::string& database, const std::string& output,
                       const std::string& password, double date);

/// @brief What a child generation printed; `result` is -1 when it did not run.
struct ChildGeneration {
    double seconds = 0;
    long peakKilobytes = 0;
    int result = -1;
    std::string summary;
};

/// @brief Runs this program again as "--run DATABASE OUTPUT" (whose main calls
/// RunGenerationChild) and reads its line; the files it wrote in `output` are removed.
ChildGeneration GenerateInChild(const std::string& database, const std::filesystem::path& output);

} // namespace qv::server::bench
