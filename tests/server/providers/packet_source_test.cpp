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

namespace {

// The rows of a column batch as the values the row form carries.
std::vector<std::vector<wire::Value>> rowsOfBatch(const wire::ColumnBatch& batch) {
    std::vector<std::vector<wire::Value>> rows(batch.row_count());
    for (const wire::Column& column : batch.columns()) {
        int next = 0;
        for (uint32_t row = 0; row < batch.row_count(); ++row) {
            wire::Value value;
            const bool null =
                row / 8 < column.nulls().size() &&
                (static_cast<unsigned char>(column.nulls()[row / 8]) >> (row % 8) & 1) != 0;
            if (column.kind() == 0) {
                value = column.mixed(static_cast<int>(row));
            } else if (null) {
                value.set_null(true);
            } else {
                const int at = next++;
                switch (column.kind()) {
                case wire::Value::kInt16:
                    value.set_int16(static_cast<int32_t>(column.integers(at)));
                    break;
                case wire::Value::kInt32:
                    value.set_int32(static_cast<int32_t>(column.integers(at)));
                    break;
                case wire::Value::kInt64:
                    value.set_int64(column.integers(at));
                    break;
                case wire::Value::kDouble:
                    value.set_double_(column.reals(at));
                    break;
                case wire::Value::kDate:
                    value.set_date(column.reals(at));
                    break;
                case wire::Value::kText:
                    value.set_text(column.texts(static_cast<int>(column.text_ids(at))));
                    break;
                default:
                    ADD_FAILURE() << "a kind this test does not read: " << column.kind();
                }
            }
            rows[row].push_back(value);
        }
    }
    return rows;
}

// Every value of a result, in row chunks or in column batches.
std::vector<std::vector<wire::Value>> readAll(ConnectionPool& pool, const std::string& sql,
                                              bool columnar) {
    auto db = pool.acquire();
    auto statement = db->prepare(sql);
    PacketSource source({std::move(db), nullptr, std::move(statement)}, columnar);
    std::vector<std::vector<wire::Value>> rows;
    wire::DataPacketPart part;
    while (source.next(part)) {
        for (const wire::Row& row : part.rows().rows())
            rows.emplace_back(row.values().begin(), row.values().end());
        if (part.has_columns()) {
            for (auto& row : rowsOfBatch(part.columns()))
                rows.push_back(std::move(row));
        }
    }
    return rows;
}

} // namespace

// Values read in place and values converted take turns in one column: each row keeps its own.
TEST(PacketSource, ColumnBatchesCarryTheValuesOfTheRowForm) {
    ConnectionPool pool([] { return OpenDatabase(":memory:"); }, {.maxConnections = 1});
    const std::string sql =
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000) SELECT i, "
        // a text, then numbers shown as texts, and the same number after a text
        "CASE WHEN i % 3 = 1 THEN 'x' ELSE 5 END AS MIXED, "
        // bytes that are no UTF-8 among texts, repeated
        "CASE WHEN i % 4 = 1 THEN CAST(x'41ff42' AS TEXT) ELSE 'y' || (i % 2) END AS BAD, "
        // a real column that meets integers, and an integer one past 32 bits
        "CASE WHEN i % 2 = 1 THEN i * 0.5 ELSE i END AS REAL, "
        "CASE WHEN i % 1000 = 999 THEN 1 << 40 ELSE i END AS WIDE, "
        "CASE WHEN i % 5 = 0 THEN NULL ELSE printf('%d', i / 7) END AS TEXTS, "
        "CASE WHEN i % 5 = 0 THEN NULL ELSE '2024-05-31 08:00:00' END AS STAMP FROM n";
    const auto rows = readAll(pool, sql, false);
    const auto columns = readAll(pool, sql, true);
    ASSERT_EQ(rows.size(), 3000u);
    ASSERT_EQ(columns.size(), rows.size());
    for (size_t r = 0; r < rows.size(); ++r) {
        ASSERT_EQ(columns[r].size(), rows[r].size());
        for (size_t c = 0; c < rows[r].size(); ++c)
            ASSERT_EQ(columns[r][c].SerializeAsString(), rows[r][c].SerializeAsString())
                << "row " << r << " column " << c << ": " << rows[r][c].ShortDebugString()
                << " against " << columns[r][c].ShortDebugString();
    }
}
