/*
 * Feeds ValidUtf8 well-formed and ill-formed bytes, and checks the text it gives, the verdict of
 * IsValidUtf8 and the count of characters.
 */
#include "core/utf8text.h"

#include <gtest/gtest.h>

using namespace qv;

namespace {

TEST(Utf8Text, IllFormedSequencesBecomeTheReplacementCharacter) {
    struct Row {
        const char* name;
        std::string text;
        std::string shown;
    };
    const std::string r = "\xEF\xBF\xBD";
    // Each bad byte gets its own mark: the cut sequence E2 82 becomes two, the surrogate ED A0 80
    // three.
    const Row rows[] = {
        {"plain and accented text stays", "Nómina año €", "Nómina año €"},
        {"a Latin-1 byte", "N\xF3mina", "N" + r + "mina"},
        {"a lone continuation byte", "a\x80z", "a" + r + "z"},
        {"a sequence cut at the end", "fin\xE2\x82", "fin" + r + r},
        {"an overlong slash", "\xC0\xAF", r + r},
        {"a surrogate", "\xED\xA0\x80", r + r + r},
        {"above U+10FFFF", "\xF4\x90\x80\x80", r + r + r + r},
        {"a four-byte character stays", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(ValidUtf8(row.text), row.shown);
        EXPECT_EQ(IsValidUtf8(row.text), row.text == row.shown);
        EXPECT_TRUE(IsValidUtf8(ValidUtf8(row.text)));
    }
    // Six letters, a blank, three letters, a blank and the euro sign make 12 characters, though
    // they take 16 bytes.
    EXPECT_EQ(Utf8CharacterCount("Nómina año €"), 12u);
    EXPECT_EQ(Utf8CharacterCount("\xF0\x9F\x98\x80"), 1u);
}

} // namespace
