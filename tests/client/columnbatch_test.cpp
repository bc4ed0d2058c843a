// Rows in column form: what the server's builder writes, the client's reader turns back into
// the values a message per row would have carried.
#include "client/columnbatchreader.h"
#include "client/wirecodec.h"
#include "platform/error.h"
#include "providers/column_batch.h"
#include "qvorpane.pb.h"

#include <gtest/gtest.h>
#include <limits>

using namespace qv;
namespace wire = qvorpane::wire;

namespace {

// An explicit null, which is not the same as a default `wire::Value()`: that one has no kind set
// and reads back as Empty.
wire::Value null() {
    wire::Value v;
    v.set_null(true);
    return v;
}

template <typename Set> wire::Value value(Set set) {
    wire::Value v;
    set(v);
    return v;
}

wire::Value text(const std::string& t) {
    return value([&](wire::Value& v) { v.set_text(t); });
}

wire::Value int32(int32_t i) {
    return value([&](wire::Value& v) { v.set_int32(i); });
}

// Builds the columns in batches of `perBatch` rows, reads every batch into one store.
TColumnStore roundTrip(const std::vector<std::vector<wire::Value>>& columns, int perBatch) {
    // The first column gives the row count, so there must be at least one column and the others
    // must be as long.
    const size_t rows = columns.front().size();
    TColumnStore store(static_cast<int>(columns.size()));
    server::ColumnBatchBuilder builder;
    wire::ColumnBatch batch;
    builder.clear(batch, columns.size());
    for (size_t row = 0; row < rows; ++row) {
        // add takes no column number, so the order of the calls tells the column: one value for
        // each column, nulls included, then endRow.
        for (const auto& column : columns)
            builder.add(batch, column[row]);
        builder.endRow(batch);
        // Five rows with perBatch 2 travel as batches of 2, 2 and 1; the second condition sends
        // the short last batch. With perBatch 5 both conditions hold at the last row and a single
        // batch goes out.
        if (batch.row_count() == static_cast<uint32_t>(perBatch) || row + 1 == rows) {
            // What travels is the serialised message.
            wire::ColumnBatch received;
            EXPECT_TRUE(received.ParseFromString(batch.SerializeAsString()));
            AppendColumnBatch(received, store);
            builder.clear(batch, columns.size());
        }
    }
    return store;
}

} // namespace

TEST(ColumnBatchTest, EveryKindOfValueReadsBackAsItsRowWouldHave) {
    // One entry per column, five rows each. Batch borders cut the columns differently: at 2 rows
    // per batch the first column becomes (-32768, null), (7, null) and (null), the last batch
    // holding no value at all. The last column becomes (1, 2), (3, "cuatro") and (5), so a column
    // changes between a single kind and mixed kinds from batch to batch. The byte array is given
    // its length, 2, because a plain C string would end at the zero byte.
    const std::vector<std::vector<wire::Value>> columns = {
        {value([](wire::Value& v) { v.set_int16(-32768); }), null(),
         value([](wire::Value& v) { v.set_int16(7); }), null(), null()},
        {text("40"), text("50"), null(), text("40"), text("Nómina enero")},
        {value([](wire::Value& v) { v.set_ole_str("ñ"); }), null(),
         value([](wire::Value& v) { v.set_ole_str("ñ"); }),
         value([](wire::Value& v) { v.set_ole_str(""); }),
         value([](wire::Value& v) { v.set_ole_str("ñ"); })},
        {value([](wire::Value& v) { v.set_date(47514.5); }),
         value([](wire::Value& v) { v.set_date(-693593.0); }), null(),
         value([](wire::Value& v) { v.set_date(0); }),
         value([](wire::Value& v) { v.set_date(2958465.99); })},
        {value([](wire::Value& v) { v.set_double_(1500000.25); }),
         value([](wire::Value& v) { v.set_double_(-0.0); }),
         value([](wire::Value& v) { v.set_double_(std::numeric_limits<double>::max()); }), null(),
         value([](wire::Value& v) { v.set_double_(1e-300); })},
        {value([](wire::Value& v) { v.set_uint64(std::numeric_limits<uint64_t>::max()); }),
         value([](wire::Value& v) { v.set_uint64(0); }), null(), null(),
         value([](wire::Value& v) { v.set_uint64(1); })},
        {value([](wire::Value& v) { v.set_currency(-15000); }),
         value([](wire::Value& v) { v.set_currency(std::numeric_limits<int64_t>::min()); }), null(),
         null(), null()},
        {value([](wire::Value& v) { v.set_boolean(true); }),
         value([](wire::Value& v) { v.set_boolean(false); }), null(),
         value([](wire::Value& v) { v.set_boolean(true); }), null()},
        {value([](wire::Value& v) { v.set_byte_array(std::string("\0\xff", 2)); }), null(),
         value([](wire::Value& v) { v.set_byte_array(""); }), null(), null()},
        {value([](wire::Value& v) { v.set_single(0.1f); }), null(), null(), null(),
         value([](wire::Value& v) { v.set_single(-3.5f); })},
        // SQLite lets one column hold values of several kinds.
        {int32(1), text("uno"), null(), value([](wire::Value& v) { v.set_double_(1.5); }),
         int32(2)},
        {null(), null(), null(), null(), null()},
        // Values with no array of their own: unset (the client's Empty) and arrays.
        {null(), null(), wire::Value(),
         value([](wire::Value& v) { v.mutable_array()->add_elements()->set_int32(1); }), int32(3)},
        {int32(1), int32(2), int32(3), text("cuatro"), int32(5)},
    };
    // The store must come out the same however the rows were split: 1 gives each row its own
    // batch, 5 puts them all in one, 2 and 3 leave a short last batch.
    for (const int perBatch : {1, 2, 3, 5}) {
        SCOPED_TRACE(perBatch);
        const TColumnStore store = roundTrip(columns, perBatch);
        ASSERT_EQ(store.RowCount(), 5);
        for (size_t c = 0; c < columns.size(); ++c) {
            for (int row = 0; row < 5; ++row) {
                SCOPED_TRACE(testing::Message() << "column " << c << " row " << row);
                const Variant expected = DecodeWireValue(columns[c][static_cast<size_t>(row)]);
                const Variant got = store.Value(row, static_cast<int>(c));
                // Types are compared before values, and for nulls too, so an Empty read back as
                // Null, or an int16 read back as an int32, fails even where the values would
                // compare equal.
                EXPECT_EQ(got.type(), expected.type());
                if (expected.isNull())
                    continue;
                if (expected.type() == VarType::ByteArray)
                    EXPECT_EQ(got.bytes(), expected.bytes());
                else if (expected.type() == VarType::UInt64)
                    EXPECT_EQ(got.toUInt64(), expected.toUInt64());
                else if (expected.type() == VarType::Double)
                    EXPECT_EQ(std::signbit(got.toDouble()), std::signbit(expected.toDouble()));
                else
                    EXPECT_EQ(VarCompareValue(got, expected), VarCompare::Equal)
                        << VarToStr(got).toStdString() << " / " << VarToStr(expected).toStdString();
            }
        }
    }
}

TEST(ColumnBatchTest, ABatchKeepsEachDistinctTextOnce) {
    server::ColumnBatchBuilder builder;
    wire::ColumnBatch batch;
    builder.clear(batch, 1);
    for (int row = 0; row < 1000; ++row) {
        builder.add(batch, text(row % 2 == 0 ? "51050601" : "25050101"));
        builder.endRow(batch);
    }
    // The 1000 rows alternate between two texts: only those two are stored, and each row adds a
    // number pointing at one of them.
    EXPECT_EQ(batch.columns(0).texts_size(), 2);
    EXPECT_EQ(batch.columns(0).text_ids_size(), 1000);
    // A cleared batch starts its texts again.
    builder.clear(batch, 1);
    builder.add(batch, text("x"));
    builder.endRow(batch);
    EXPECT_EQ(batch.columns(0).texts_size(), 1);
    // Numbering starts at 0 again; had the two earlier texts stayed in the builder, "x" would be
    // number 2.
    EXPECT_EQ(batch.columns(0).text_ids(0), 0u);
}

TEST(ColumnBatchTest, ABatchThatDoesNotHoldWhatItsRowsNeedIsRefused) {
    // A valid batch of two rows that both point at text 0, "a". Each call builds a new one, so the
    // damage done by one case can't reach the next.
    const auto good = [] {
        wire::ColumnBatch batch;
        batch.set_row_count(2);
        wire::Column& column = *batch.add_columns();
        column.set_kind(wire::Value::kText);
        column.add_texts("a");
        column.add_text_ids(0);
        column.add_text_ids(0);
        return batch;
    };
    struct Case {
        const char* name;
        void (*spoil)(wire::ColumnBatch&);
    };
    // Each case breaks the valid batch in one way, such as number 5 where only text 0 exists, or
    // row counts of 3 and 1 against two numbers. The last count, 4294967295, would turn into -1 as
    // a 32-bit signed int, so it has to be refused as the unsigned value it is.
    const Case cases[] = {
        {"a text number past the texts",
         [](wire::ColumnBatch& b) { b.mutable_columns(0)->set_text_ids(1, 5); }},
        {"fewer values than rows", [](wire::ColumnBatch& b) { b.set_row_count(3); }},
        {"more values than rows", [](wire::ColumnBatch& b) { b.set_row_count(1); }},
        {"a column too many", [](wire::ColumnBatch& b) { b.add_columns(); }},
        {"an unknown kind", [](wire::ColumnBatch& b) { b.mutable_columns(0)->set_kind(99); }},
        {"mixed values short of the rows",
         [](wire::ColumnBatch& b) {
             // Clear drops the kind, the texts and their numbers, which leaves one mixed value for
             // two rows.
             wire::Column& c = *b.mutable_columns(0);
             c.Clear();
             c.add_mixed()->set_int32(1);
         }},
        {"a row count beyond any batch",
         [](wire::ColumnBatch& b) { b.set_row_count(std::numeric_limits<uint32_t>::max()); }},
    };
    {
        // The untouched batch must pass first, otherwise the refusals below could have a cause
        // other than the spoiled field.
        TColumnStore store(1);
        AppendColumnBatch(good(), store);
        EXPECT_EQ(store.RowCount(), 2);
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        wire::ColumnBatch batch = good();
        c.spoil(batch);
        TColumnStore store(1);
        try {
            AppendColumnBatch(batch, store);
            ADD_FAILURE() << "accepted";
        } catch (const Exception& e) {
            EXPECT_EQ(e.kind(), ErrorKind::Transport);
            EXPECT_TRUE(e.message().startsWith(QStringLiteral("Paquete de datos no válido: ")))
                << e.message().toStdString();
        }
    }
}
