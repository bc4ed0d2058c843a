// Column values as the server writes them on the wire.
#include "context/value_codec.h"

#include <gtest/gtest.h>

using namespace qv::server;

namespace {

TEST(ValueCodec, TextColumnsAreValidUtf8AndCharColumnsPaddedToTheirCharacters) {
    struct Row {
        const char* name;
        std::string stored;
        DeclaredType type;
        std::string text;
    };
    const DeclaredType char6{FieldKind::FixedChar, 6};
    const Row rows[] = {
        {"CHAR padded with blanks", "AB", char6, "AB    "},
        {"CHAR counts characters, not bytes", "año", char6, "año   "},
        {"CHAR of four-byte characters", "😀", {FieldKind::FixedChar, 2}, "😀 "},
        {"a longer CHAR value stays whole", "ABCDEFGH", char6, "ABCDEFGH"},
        {"bytes that are no UTF-8 become U+FFFD, then padding", "a\xFF", char6, "a\uFFFD    "},
        {"VARCHAR is not padded", "año", {FieldKind::String, 6}, "año"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const wire::Value value = WireValueOf(r.stored, r.type);
        EXPECT_EQ(TextOfValue(value), r.text);
    }
}

} // namespace
