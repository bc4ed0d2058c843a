// The helpers that read values out of rows, whatever a column holds.
#include "db/dialect.h"

#include <gtest/gtest.h>
#include <limits>

using namespace qv::server;

namespace {

TEST(Dialect, IntegerOfAnyValueOrTheFallback) {
    struct Row {
        const char* name;
        SqlValue value;
        int64_t integer;
    };
    const double infinity = std::numeric_limits<double>::infinity();
    const Row rows[] = {
        {"an integer", int64_t{-7}, -7},
        {"a real is truncated", 2.9, 2},
        {"a negative real toward zero", -2.9, -2},
        {"the lowest 64-bit integer", -9223372036854775808.0, std::numeric_limits<int64_t>::min()},
        {"a real at 2^63 does not fit", 9223372036854775808.0, -1},
        {"a huge real does not fit", -1e300, -1},
        {"infinity", infinity, -1},
        {"NaN", std::numeric_limits<double>::quiet_NaN(), -1},
        {"a text of digits", std::string("42"), 42},
        {"a text with blanks", std::string(" 42"), -1},
        {"bytes", Blob{"42"}, -1},
        {"null", std::monostate{}, -1},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(IntegerOf(r.value, -1), r.integer);
    }
}

} // namespace
