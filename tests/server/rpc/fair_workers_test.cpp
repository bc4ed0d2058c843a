#include "rpc/fair_workers.h"

#include <atomic>
#include <chrono>
#include <future>
#include <gtest/gtest.h>
#include <mutex>
#include <string>
#include <vector>

using namespace qv::server;

namespace {

// One thread, held by a first job while a flood from one address and a single job of
// another queue up: the other waits behind one job of the flood at most, and what does not
// fit is refused at once.
TEST(FairWorkers, AnAddressWaitsBehindOneJobOfEachOtherAndAFullQueueRefusesAtOnce) {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::mutex mutex;
    std::vector<std::string> ran;
    {
        FairWorkers workers({1, 4, 100});
        std::promise<void> started;
        ASSERT_TRUE(workers.submit("flood", [&started, released] {
            started.set_value();
            released.wait();
        }));
        started.get_future().wait();
        int refused = 0;
        for (int i = 0; i < 10; ++i)
            if (!workers.submit("flood", [&] {
                    const std::lock_guard<std::mutex> lock(mutex);
                    ran.push_back("flood");
                }))
                ++refused;
        EXPECT_EQ(refused, 6) << "four wait, the rest are refused";
        ASSERT_TRUE(workers.submit("other", [&] {
            const std::lock_guard<std::mutex> lock(mutex);
            ran.push_back("other");
        }));
        release.set_value();
    } // the destructor runs what is queued
    ASSERT_EQ(ran.size(), 5u);
    EXPECT_EQ(ran[0], "flood");
    EXPECT_EQ(ran[1], "other") << "its turn came after one of the flood's";
}

} // namespace

namespace {

// An address the workers prefer when a thread frees (one that does not keep failing) goes
// before every other, whatever was queued first.
TEST(FairWorkers, APreferredAddressGoesFirstWhenAThreadFrees) {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::mutex mutex;
    std::vector<std::string> ran;
    const auto record = [&](const char* who) {
        return [&, who] {
            const std::lock_guard<std::mutex> lock(mutex);
            ran.push_back(who);
        };
    };
    {
        FairWorkers workers({1, 8, 100},
                            [](const std::string& address) { return address == "persona"; });
        std::promise<void> started;
        ASSERT_TRUE(workers.submit("adivino", [&started, released] {
            started.set_value();
            released.wait();
        }));
        started.get_future().wait();
        for (const char* address : {"adivino", "otro", "adivino"})
            ASSERT_TRUE(workers.submit(address, record(address)));
        ASSERT_TRUE(workers.submit("persona", record("persona")));
        release.set_value();
    }
    EXPECT_EQ(ran, (std::vector<std::string>{"persona", "adivino", "otro", "adivino"}));
}

} // namespace
