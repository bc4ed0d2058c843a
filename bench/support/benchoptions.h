#pragma once

#include <filesystem>
#include <vector>

namespace qv::server::bench {

/// @brief What the benchmarks that build their own database take on the command line:
/// `--folder DIR` (a database already there is used again; without it, a new folder of /tmp),
/// `--keep` (the folder stays afterwards) and `--runs N` (how many timed repeats).
struct BenchOptions {
    std::filesystem::path folder;
    bool keep = false;
    int runs = 3;
};

/// @brief Reads the options; the folder, unless given, is made from `tempPattern` (a mkdtemp
/// pattern ending in XXXXXX). Other words are left to the caller.
BenchOptions ParseBenchOptions(int argc, char** argv, const char* tempPattern);

/// @brief The middle of `values` (the upper one of two); they must not be empty.
double Median(std::vector<double> values);

} // namespace qv::server::bench
