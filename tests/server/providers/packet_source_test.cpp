// A result read a part at a time: every row arrives once and in order, whatever the size of
// its neighbours, in both forms of rows.
#include "db/connection_pool.h"
#include "db/database.h"
#include "providers/packet_source.h"

#include <gtest/gtest.h>

using namespace qv::server;

namespace {

// Ten rows, the third, fourth and eighth larger than a whole part: a row may hand over the
// rows before it and then itself. Texts repeat the row above, within a part and across one,
// and after a null.
const char* const kRows =
    "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 10) "
    "SELECT i AS N, CASE WHEN i IN (3, 4, 8) THEN printf('%.*c', 1500000, 'x') "
    "WHEN i = 6 THEN NULL ELSE 'a' END AS T FROM n";

constexpr int64_t kNull = -1;

size_t rowsOf(const wire::DataPacketPart& part) {
    if (part.has_columns())
        return part.columns().row_count();
    return part.has_rows() ? static_cast<size_t>(part.rows().rows_size()) : 0;
}

// Each row's number and its text's length (kNull for none), in either form.
void readRows(const wire::DataPacketPart& part, std::vector<int64_t>& numbers,
              std::vector<int64_t>& lengths) {
    for (const wire::Row& row : part.rows().rows()) {
        numbers.push_back(IntegerOfValue(row.values(0)).value_or(0));
        lengths.push_back(row.values(1).has_null()
                              ? kNull
                              : static_cast<int64_t>(TextOf(SqlValueOf(row.values(1))).size()));
    }
    if (!part.has_columns())
        return;
    const wire::Column& number = part.columns().columns(0);
    const wire::Column& text = part.columns().columns(1);
    int next = 0;
    for (uint32_t row = 0; row < part.columns().row_count(); ++row) {
        numbers.push_back(number.integers(static_cast<int>(row)));
        const bool null = row / 8 < text.nulls().size() &&
                          (static_cast<unsigned char>(text.nulls()[row / 8]) >> (row % 8) & 1);
        lengths.push_back(null ? kNull
                               : static_cast<int64_t>(
                                     text.texts(static_cast<int>(text.text_ids(next++))).size()));
    }
}

} // namespace

TEST(PacketSource, EveryRowArrivesOnceAndInOrder) {
    ConnectionPool pool([] { return OpenDatabase(":memory:"); }, {.maxConnections = 1});
    for (const bool columnar : {false, true}) {
        SCOPED_TRACE(columnar ? "column batches" : "row chunks");
        auto db = pool.acquire();
        auto statement = db->prepare(kRows);
        PacketSource source({std::move(db), nullptr, std::move(statement)}, columnar);
        wire::DataPacketPart part;
        ASSERT_TRUE(source.next(part));
        ASSERT_TRUE(part.has_fields());
        EXPECT_EQ(part.fields().fields_size(), 2);
        std::vector<size_t> sizes;
        std::vector<int64_t> numbers;
        std::vector<int64_t> lengths;
        while (source.next(part)) {
            ASSERT_FALSE(part.has_fields());
            sizes.push_back(rowsOf(part));
            readRows(part, numbers, lengths);
        }
        EXPECT_FALSE(source.next(part));
        EXPECT_EQ(sizes, (std::vector<size_t>{2, 1, 1, 3, 1, 2}));
        EXPECT_EQ(numbers, (std::vector<int64_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
        EXPECT_EQ(lengths,
                  (std::vector<int64_t>{1, 1, 1500000, 1500000, 1, kNull, 1, 1500000, 1, 1}));
    }
}
