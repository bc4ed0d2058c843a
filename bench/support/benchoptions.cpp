/*
 * Turns the command line into options, making a temporary folder when none is named, and picks the
 * middle of timed runs.
 */
#include "support/benchoptions.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <unistd.h>

namespace qv::server::bench {

BenchOptions ParseBenchOptions(int argc, char** argv, const char* tempPattern) {
    BenchOptions options;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--folder") == 0 && i + 1 < argc)
            options.folder = argv[++i];
        else if (std::strcmp(argv[i], "--keep") == 0)
            options.keep = true;
        else if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc)
            options.runs = std::max(1, std::atoi(argv[++i]));
    }
    if (options.folder.empty()) {
        // mkdtemp overwrites the X's in place, so it needs a copy that can be written, not the
        // caller's text.
        std::string pattern = tempPattern;
        if (!mkdtemp(pattern.data()))
            throw std::runtime_error("cannot make a folder from " + pattern);
        options.folder = pattern;
    }
    return options;
}

double Median(std::vector<double> values) {
    // Sorts a copy; for four values index 2 is taken.
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace qv::server::bench
