#include <gtest/gtest.h>

// Filled by the unit's author.
TEST(Placeholder_dataset, Builds) { SUCCEED(); }
