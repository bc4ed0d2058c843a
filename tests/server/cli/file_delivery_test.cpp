#include "cli/file_delivery.h"
#include "support/temp_folder.h"

#include <algorithm>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace qv::server;

namespace {

std::vector<std::string> Entries(const fs::path& folder) {
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Runs of one company and date delivered at the same moment (generate and the form alike)
// take turns: each is delivered, one pair keeps its names, the others go to Reemplazados.
TEST(FileDelivery, DeliveriesOfOneDateAtOnceLeaveOnePairAndKeepTheOthers) {
    constexpr int kRuns = 12;
    test::TempFolder work;
    const fs::path folder = work / "publico";
    fs::create_directories(folder);
    std::vector<std::string> failures(kRuns);
    std::vector<std::thread> runs;
    for (int session = 1; session <= kRuns; ++session) {
        const fs::path own = work / std::to_string(session);
        fs::create_directories(own);
        const std::string suffix = "_1_20240229_" + std::to_string(session) + ".txt";
        std::ofstream(own / ("SAPCAB" + suffix)) << "cab";
        std::ofstream(own / ("SAPDET" + suffix)) << "det";
        runs.emplace_back([&, own, suffix, session] {
            try {
                DeliverPair(folder, own / ("SAPCAB" + suffix), own / ("SAPDET" + suffix));
            } catch (const std::exception& failure) {
                failures[session - 1] = failure.what();
            }
        });
    }
    for (std::thread& run : runs)
        run.join();
    for (const std::string& failure : failures)
        EXPECT_EQ(failure, "");
    std::vector<std::string> current = Entries(folder);
    std::erase(current, "Reemplazados");
    ASSERT_EQ(current.size(), 2u);
    EXPECT_EQ(current[0].substr(6), current[1].substr(6)) << "one run's pair";
    EXPECT_EQ(Entries(folder / "Reemplazados").size(), 2u * (kRuns - 1));
}

} // namespace
