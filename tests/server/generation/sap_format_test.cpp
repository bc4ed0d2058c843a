// How amounts, texts, dates and posting keys are written into the SAP files.
#include "generation/sap_document.h"
#include "generation/sap_format.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

using namespace qv::server;

namespace {

// Each row checks CentsOf first, then gives FormatCents the expected cents instead of the computed
// ones, so a rounding error and a formatting error show up separately.
TEST(SapFormat, AmountsRoundToCentsWithHalvesAwayFromZeroAsTheyRead) {
    struct Row {
        const char* name;
        double amount;
        // Empty when CentsOf must refuse the amount. The text of such a row is not compared.
        std::optional<int64_t> cents;
        const char* text;
    };
    const double infinity = std::numeric_limits<double>::infinity();
    // 1.005 is held as slightly less than 1.005, so multiplying by 100 and rounding would give 100
    // cents; the row wants 101, the result a reader of the decimal digits expects. The limit row
    // is exactly 1e12, and the next one is 100,000 above it and refused.
    const Row rows[] = {
        {"whole", 1234, 123400, "1234.00"},
        {"half a cent goes up", 0.125, 13, "0.13"},
        {"1.005 is stored just below, still reads as a half", 1.005, 101, "1.01"},
        {"2.675 likewise", 2.675, 268, "2.68"},
        {"just below a half", 0.124999, 12, "0.12"},
        {"negative halves go away from zero", -0.125, -13, "-0.13"},
        {"small negative", -0.07, -7, "-0.07"},
        {"too small to count", 1e-300, 0, "0.00"},
        {"half a cent alone", 0.005, 1, "0.01"},
        {"the largest line", 1e12, 100'000'000'000'000, "1000000000000.00"},
        {"over the largest line", 1.0000001e12, std::nullopt, ""},
        {"not a number", std::nan(""), std::nullopt, ""},
        {"infinite", -infinity, std::nullopt, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(CentsOf(row.amount), row.cents);
        if (row.cents) {
            EXPECT_EQ(FormatCents(*row.cents), row.text);
        }
    }
}

// The rows fix how cleaning, cutting and encoding combine. The cut falls on characters: "ÑandúX"
// cut to 5 keeps "Ñandú", which is 7 bytes in UTF-8.
TEST(SapFormat, FieldsAreCleanedCutByCharactersAndEncoded) {
    struct Row {
        const char* name;
        std::string text;
        size_t max;
        TextEncoding encoding;
        std::string bytes;
    };
    const auto utf8 = TextEncoding::Utf8;
    const auto latin1 = TextEncoding::Latin1;
    // Each control inside the text becomes its own blank, so "\r\n" leaves two. A C1 control at
    // the end leaves a blank that stays, while tabs and breaks at the ends are trimmed. Invalid
    // bytes are replaced one by one: in "a\xC3(b" only \xC3 is lost and "(" survives.
    const Row rows[] = {
        {"surrounding blanks and controls go", " \t abc \r\n", 10, utf8, "abc"},
        {"tabs and breaks inside become blanks", "a\tb\r\nc", 10, utf8, "a b  c"},
        {"C1 controls too (U+0085 breaks lines)", "a\u0085b\u009F", 10, latin1, "a b "},
        {"cut to the field", "abcdefgh", 3, utf8, "abc"},
        {"cut counts characters, not bytes", "ÑandúX", 5, utf8, "Ñandú"},
        {"ISO-8859-1 takes one byte a letter", "Año", 10, latin1, "A\xF1o"},
        {"what ISO-8859-1 lacks becomes ?", "5 €", 10, latin1, "5 ?"},
        {"invalid UTF-8 becomes ?", "a\xC3(b", 10, utf8, "a?(b"},
        {"an overlong sequence is invalid", "\xC0\xAF", 10, utf8, "??"},
        {"letters kept around what is mended", "Añ\x01ó\xFF\u0085é", 10, utf8, "Añ ó? é"},
        {"a cut inside letters kept", "ÑÑÑ\tÑÑ", 5, utf8, "ÑÑÑ Ñ"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The bar stands for content written earlier: AppendField must add after it and leave it
        // alone.
        std::string out = "|";
        AppendField(out, row.text, row.max, row.encoding);
        EXPECT_EQ(out, "|" + row.bytes);
    }
}

TEST(SapFormat, DatePatterns) {
    struct Row {
        const char* pattern;
        bool valid;
        const char* text; // 31 January 2024
    };
    const Row rows[] = {
        {"yyyymmdd", true, "20240131"},
        {"dd.mm.yyyy", true, "31.01.2024"},
        {"MM/DD/YY", true, "01/31/24"},
        {"yyyy-mm-dd", true, "2024-01-31"},
        {"yyyymm", false, ""},
        {"dd.mm.yyyy hh", false, ""},
        {"", false, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.pattern);
        EXPECT_EQ(IsValidDatePattern(row.pattern), row.valid);
        // A refused pattern is only checked for validity and is not passed to FormatDate.
        if (row.valid) {
            EXPECT_EQ(FormatDate({2024, 1, 31}, row.pattern), row.text);
        }
    }
    EXPECT_EQ(FormatDate({987, 3, 5}, "yyyymmdd"), "09870305"); // zeros in front
}

TEST(SapFormat, PostingKeysHaveASideAndACounterpart) {
    struct Row {
        const char* key;
        // Empty means a key with no side, which differs from false, a credit. ReversedKey gives
        // such a key back unchanged, as with "45" and "4A".
        std::optional<bool> debit;
        const char* reversed;
    };
    const Row rows[] = {
        {"40", true, "50"},     {"50", false, "40"},        {"70", true, "75"},
        {"75", false, "70"},    {"01", true, "11"},         {"19", false, "09"},
        {"21", true, "31"},     {"39", false, "29"},        {"89", true, "99"},
        {"90", false, "80"},    {"45", std::nullopt, "45"}, {"4A", std::nullopt, "4A"},
        {"", std::nullopt, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.key);
        EXPECT_EQ(IsDebitKey(row.key), row.debit);
        EXPECT_EQ(ReversedKey(row.key), row.reversed);
    }
}

} // namespace
