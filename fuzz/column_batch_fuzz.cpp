// Rows in column form, as the client reads them from a provider's stream: the input is a
// ColumnBatch as it arrives. The reader refuses it as a Transport error or appends its rows
// to every column; what it read, written again by the server's builder, reads back the same.
//
// Seeds are made from text form with
//   protoc --encode=qvorpane.wire.ColumnBatch proto/qvorpane.proto < batch.txt
#include "client/columnbatchreader.h"
#include "client/wirecodec.h"
#include "platform/error.h"
#include "providers/column_batch.h"
#include "qtfuzzsupport.h"
#include "qvorpane.pb.h"

#include <cmath>
#include <google/protobuf/stubs/logging.h>

namespace wire = qvorpane::wire;
using namespace qv;

namespace {

// Decodes the input into a batch, appends it to a column store, then encodes the stored cells one
// at a time through the server's builder into a second batch. That batch goes through its
// serialized bytes into a second store, and the two stores are compared cell by cell. The
// comparison wants equal types before equal values. Input that does not parse, exceeds the size
// limits or is refused by the reader ends the run early.
bool same(const Variant& a, const Variant& b) {
    if (a.type() != b.type())
        return false;
    switch (a.type()) {
    case VarType::Null:
    case VarType::Empty:
        return true;
    case VarType::ByteArray:
        return a.bytes() == b.bytes();
    case VarType::Single:
    case VarType::Double:
    case VarType::Date:
        // NaN differs from itself under ==, so a NaN cell that came back intact would be reported
        // without this branch. NaN against a number still counts as different.
        return std::isnan(a.toDouble()) ? std::isnan(b.toDouble()) : a.toDouble() == b.toDouble();
    case VarType::UInt64:
        return a.toUInt64() == b.toUInt64();
    case VarType::OleStr:
    case VarType::String:
        return a.toString() == b.toString();
    default:
        return VarCompareValue(a, b) == VarCompare::Equal;
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    google::protobuf::SetLogHandler(nullptr);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    wire::ColumnBatch batch;
    // The limits are tested before the store is made and hold one run to 64 x 4096 = 262144 cells.
    if (!batch.ParseFromArray(data, static_cast<int>(size)) || batch.columns_size() > 64 ||
        batch.row_count() > 4096)
        return 0;
    TColumnStore store(batch.columns_size());
    try {
        AppendColumnBatch(batch, store);
    } catch (const Exception& e) {
        fuzz::Check(e.kind() == ErrorKind::Transport &&
                        e.message().startsWith(QStringLiteral("Paquete de datos no válido: ")),
                    "a batch is refused only as an invalid data packet", e.message());
        return 0;
    }
    // With no columns there is nowhere to keep rows, so a batch that claims 5 rows and has no
    // columns passes.
    fuzz::Check(
        store.ColumnCount() == 0 ||
            (store.IsRectangular() && store.RowCount() == static_cast<int>(batch.row_count())),
        "an accepted batch adds its rows to every column");

    server::ColumnBatchBuilder builder;
    wire::ColumnBatch again;
    builder.clear(again, static_cast<size_t>(store.ColumnCount()));
    WireEncoder encoder(int64_t{1} << 62);
    wire::Value value;
    for (int row = 0; row < store.RowCount(); ++row) {
        for (int c = 0; c < store.ColumnCount(); ++c) {
            // One message serves all the cells; clearing it keeps a cell's content from reaching
            // the next.
            value.Clear();
            encoder.encode(store.Value(row, c), value);
            builder.add(again, value);
        }
        builder.endRow(again);
    }
    wire::ColumnBatch received;
    fuzz::Check(received.ParseFromString(again.SerializeAsString()),
                "the builder writes a batch that parses");
    TColumnStore back(store.ColumnCount());
    try {
        AppendColumnBatch(received, back);
    } catch (const Exception& e) {
        // Finding does not return, so the comparison below runs only when the second batch was
        // read without an exception.
        fuzz::Finding("what the builder writes is read", e.message());
    }
    for (int row = 0; row < store.RowCount(); ++row) {
        for (int c = 0; c < store.ColumnCount(); ++c)
            fuzz::Check(same(store.Value(row, c), back.Value(row, c)),
                        "a value written again by the builder reads back the same",
                        VarTypeName(store.Value(row, c).type()));
    }
    return 0;
}
