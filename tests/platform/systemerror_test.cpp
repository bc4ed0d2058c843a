/*
 * Checks that an error code set in one thread stays invisible to another, and that two different
 * codes have different texts.
 */
#include "platform/systemerror.h"

#include <cerrno>
#include <gtest/gtest.h>
#include <thread>

using namespace qv;

namespace {

TEST(SystemErrors, LastErrorIsKeptPerThread) {
    SetLastError(EACCES);
    int seenByOther = -1;
    // Joining first makes the captured variable ready to read.
    std::thread([&] { seenByOther = GetLastError(); }).join();
    EXPECT_EQ(seenByOther, 0);
    EXPECT_EQ(GetLastError(), EACCES);
    EXPECT_FALSE(SysErrorMessage(EACCES).isEmpty());
    EXPECT_NE(SysErrorMessage(EACCES), SysErrorMessage(ENOENT));
}

} // namespace
