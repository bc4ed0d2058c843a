// A result read a part at a time: every row arrives once and in order, whatever the size of
// its neighbours, in both forms of rows.
#include "db/connection_pool.h"
#include "db/database.h"
#include "providers/packet_source.h"

#include <gtest/gtest.h>

using namespace qv::server;

namespace {

// Ten rows, the third, fourth and eighth larger than a whole part: a row may hand over the
// rows before it and then itself.
const char* const kRows =
    "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 10) "
    "SELECT i AS N, CASE WHEN i IN (3, 4, 8) THEN printf('%.*c', 1500000, 'x') ELSE 'a' END AS T "
    "FROM n";

size_t rowsOf(const wire::DataPacketPart& part) {
    if (part.has_columns())
        return part.columns().row_count();
    return part.has_rows() ? static_cast<size_t>(part.rows().rows_size()) : 0;
}

} // namespace

TEST(PacketSource, EveryRowArrivesOnceAndInOrder) {
    ConnectionPool pool([] { return OpenDatabase(":memory:"); }, {.maxConnections = 1});
    for (const bool columnar : {false, true}) {
        SCOPED_TRACE(columnar ? "column batches" : "row chunks");
        auto db = pool.acquire();
        auto statement = db->prepare(kRows);
        PacketSource source({std::move(db), nullptr, std::move(statement)}, columnar);
        const wire::DataPacketPart* part = source.next();
        ASSERT_NE(part, nullptr);
        ASSERT_TRUE(part->has_fields());
        EXPECT_EQ(part->fields().fields_size(), 2);
        std::vector<size_t> sizes;
        std::vector<int64_t> numbers;
        std::vector<size_t> lengths;
        while ((part = source.next()) != nullptr) {
            ASSERT_FALSE(part->has_fields());
            sizes.push_back(rowsOf(*part));
            if (part->has_rows()) {
                for (const wire::Row& row : part->rows().rows()) {
                    numbers.push_back(IntegerOfValue(row.values(0)).value_or(0));
                    lengths.push_back(TextOf(SqlValueOf(row.values(1))).size());
                }
            }
        }
        EXPECT_EQ(source.next(), nullptr);
        EXPECT_EQ(sizes, (std::vector<size_t>{2, 1, 1, 3, 1, 2}));
        if (!columnar) {
            EXPECT_EQ(numbers, (std::vector<int64_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
            EXPECT_EQ(lengths,
                      (std::vector<size_t>{1, 1, 1500000, 1500000, 1, 1, 1, 1500000, 1, 1}));
        }
    }
}
