// Records column by column: values read back as stored through edits, kind changes and
// conversions.
#include "platform/columnstore.h"
#include "platform/packednumbers.h"
#include "platform/textpool.h"
#include "platform/wordcolumn.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace qv;

namespace {

// Nulls get a visible mark, so a null and an empty text do not compare as equal.
std::vector<QString> texts(const TValueColumn& column) {
    std::vector<QString> out;
    for (int row = 0; row < column.Count(); ++row)
        out.push_back(column.IsNull(row) ? QStringLiteral("<null>") : VarToStr(column.Value(row)));
    return out;
}

} // namespace

TEST(ColumnStoreTest, EditsKeepEveryRecordInPlaceAndAValueOfAnotherKindKeepsTheOthers) {
    TValueColumn column;
    column.AppendNull();
    column.Append(Variant::FromInt16(1));
    column.AppendInteger(VarType::Int16, 2);
    column.Insert(0, Variant::FromInt16(0));
    // The column was 0, null, 1, 2 at this point; the null keeps its place between the numbers.
    column.Erase(2); // the 1
    EXPECT_EQ(texts(column), (std::vector<QString>{"0", "<null>", "2"}));
    EXPECT_EQ(column.Kind(), VarType::Int16);

    // The values already stored keep their own types, as the checks below show, although the
    // column no longer has one kind for them.
    column.Set(1, Variant("uno")); // another kind: the column holds variants from now on
    column.Append(Variant::FromDate(EncodeDate(2030, 1, 31)));
    EXPECT_EQ(column.Value(0).type(), VarType::Int16);
    EXPECT_EQ(column.Value(1).type(), VarType::String);
    EXPECT_EQ(column.Value(3).type(), VarType::Date);
    column.Set(0, Variant::Null());
    EXPECT_TRUE(column.IsNull(0));
    EXPECT_EQ(texts(column).at(2), QStringLiteral("2"));
}

TEST(ColumnStoreTest, TextsAreSharedAndConvertedOncePerDistinctText) {
    TValueColumn column;
    for (int row = 0; row < 1000; ++row)
        column.AppendText(VarType::OleStr, row % 3 == 0 ? "40" : "Nómina enero");
    column.Set(1, Variant::Null());
    const size_t shared = column.ResidentBytes();
    EXPECT_LT(shared, 1000 * 8u);
    // Equal texts have one number, read without making the text; a null has none.
    EXPECT_EQ(column.TextNumberAt(0), column.TextNumberAt(3));
    EXPECT_NE(column.TextNumberAt(0), column.TextNumberAt(2));
    EXPECT_FALSE(column.TextNumberAt(1));

    int conversions = 0;
    column.Map([&conversions](const Variant& v) {
        ++conversions;
        return Variant::FromString(v.toString().left(3));
    });
    EXPECT_EQ(conversions, 2);
    EXPECT_EQ(column.Kind(), VarType::String);
    EXPECT_EQ(column.Value(0).toString(), QStringLiteral("40"));
    EXPECT_EQ(column.Value(2).toString(), QStringLiteral("Nóm"));
    EXPECT_TRUE(column.IsNull(1));

    // A conversion to another kind per text.
    column.Map([](const Variant& v) {
        return v.toString() == QStringLiteral("40") ? Variant::FromInt32(40) : v;
    });
    EXPECT_EQ(column.Value(0).type(), VarType::Int32);
    EXPECT_EQ(column.Value(2).toString(), QStringLiteral("Nóm"));
    EXPECT_TRUE(column.IsNull(1));
    EXPECT_FALSE(column.TextNumberAt(2)) << "values of several kinds keep no text numbers";
}

// A column of texts changes its kind in place only when every text fits; UTF-16 units are
// counted, not UTF-8 bytes ("ñ" takes two bytes and one unit).
TEST(ColumnStoreTest, TextsThatFitChangeTheirKindInPlace) {
    const struct {
        int maxUnits;
        bool retyped;
    } cases[] = {{0, true}, {4, true}, {3, false}, {1, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.maxUnits);
        TValueColumn column;
        column.AppendText(VarType::OleStr, "ññññ");
        column.AppendNull();
        column.AppendText(VarType::OleStr, "ab");
        EXPECT_EQ(column.RetypeTexts(VarType::String, c.maxUnits), c.retyped);
        EXPECT_EQ(column.Kind(), c.retyped ? VarType::String : VarType::OleStr);
        EXPECT_EQ(texts(column), (std::vector<QString>{"ññññ", "<null>", "ab"}));
    }
    TValueColumn numbers;
    numbers.AppendInteger(VarType::Int32, 4);
    EXPECT_FALSE(numbers.RetypeTexts(VarType::String, 0));
    EXPECT_EQ(numbers.Kind(), VarType::Int32);
}

TEST(ColumnStoreTest, RecordsGoInAndOutWholeAndColumnsCanBePicked) {
    TColumnStore store(3);
    store.AppendRow({Variant::FromInt32(1), Variant("a"), Variant::Null()});
    store.AppendRow({Variant::FromInt32(2), Variant("b"), Variant(1.5)});
    // The rows are now 0, 1, 2. SetRow turns the middle one into 9, and EraseRow(2) drops the one
    // with "b".
    store.InsertRow(0, {Variant::FromInt32(0), Variant("z"), Variant(0.5)});
    store.SetRow(1, {Variant::FromInt32(9), Variant::Null(), Variant(9.5)});
    store.EraseRow(2);
    ASSERT_EQ(store.RowCount(), 2);
    EXPECT_EQ(store.Row(1)[0].toInt(), 9);
    EXPECT_TRUE(store.Row(1)[1].isNull());
    // The list sets the order as well as the choice: old column 2 becomes 0 and old column 0
    // becomes 1.
    store.SelectColumns({2, 0});
    EXPECT_EQ(store.ColumnCount(), 2);
    EXPECT_EQ(store.Value(0, 0).toDouble(), 0.5);
    EXPECT_EQ(store.Value(1, 1).toInt(), 9);
    EXPECT_TRUE(store.IsRectangular());
}

// Past its trial, a pool of texts that seldom repeat keeps every one and reads each back;
// one of few texts keeps each once however many records it numbers.
TEST(TextPoolTest, EveryNumberReadsItsTextWhetherTextsRepeatOrNot) {
    TTextPool distinct;
    TTextPool repeated;
    std::vector<uint32_t> numbers;
    const int texts = static_cast<int>(TTextPool::kTrialTexts) * 3;
    for (int i = 0; i < texts; ++i) {
        numbers.push_back(distinct.Intern("Nómina, línea " + std::to_string(i)));
        repeated.Intern(i % 5 == 0 ? "Sueldos" : "Caja " + std::to_string(i % 3));
    }
    EXPECT_EQ(distinct.Intern("Nómina, línea " + std::to_string(texts - 1)), numbers.back());
    const uint32_t again = distinct.Intern("Nómina, línea 0");
    for (int i = 0; i < texts; ++i)
        ASSERT_EQ(distinct.Text(numbers[static_cast<size_t>(i)]),
                  "Nómina, línea " + std::to_string(i));
    EXPECT_EQ(distinct.Text(again), "Nómina, línea 0");
    EXPECT_EQ(repeated.Count(), 4u);
    EXPECT_EQ(repeated.Text(repeated.Intern("Sueldos")), "Sueldos");
    distinct.Clear();
    EXPECT_EQ(distinct.Intern("a"), distinct.Intern("a"));
}

// Numbers widen from one byte to two and four as larger ones come, wherever they go in,
// and every number reads back through inserts and erasures.
TEST(PackedNumbersTest, NumbersReadBackAsTheyWidenThroughEdits) {
    TPackedNumbers numbers;
    std::vector<uint32_t> expected;
    numbers.assign(3);
    expected.assign(3, 0);
    const uint32_t values[] = {7, 255, 256, 65535, 65536, 4000000000u, 1};
    for (const uint32_t value : values) {
        numbers.push_back(value);
        expected.push_back(value);
    }
    numbers.insert(1, 300);
    expected.insert(expected.begin() + 1, 300);
    numbers.set(0, 70000);
    expected[0] = 70000;
    numbers.erase(4);
    expected.erase(expected.begin() + 4);
    ASSERT_EQ(numbers.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(numbers.at(i), expected[i]) << i;

    TPackedNumbers few;
    few.reserve(1000);
    for (uint32_t i = 0; i < 1000; ++i)
        few.push_back(i % 4);
    EXPECT_LT(few.ResidentBytes(), 2000u); // a byte each
    few.clear();
    EXPECT_EQ(few.size(), 0u);
}

// Words read back as stored through edits, while they are few and after they turn plain;
// few distinct words take a byte or two per record.
TEST(WordColumnTest, WordsReadBackAsStoredWhileFewAndOnceTheyTurnPlain) {
    TWordColumn words;
    std::vector<uint64_t> expected;
    const auto same = [&] {
        ASSERT_EQ(words.size(), expected.size());
        for (size_t i = 0; i < expected.size(); ++i)
            ASSERT_EQ(words.at(i), expected[i]) << i;
    };
    words.assign(3);
    expected.assign(3, 0);
    for (const uint64_t word : std::vector<uint64_t>{7, UINT64_MAX, 0x8000000000000000ULL, 7}) {
        words.push_back(word);
        expected.push_back(word);
    }
    words.insert(1, 42);
    expected.insert(expected.begin() + 1, 42);
    words.set(0, 9);
    expected[0] = 9;
    words.erase(2);
    expected.erase(expected.begin() + 2);
    same();
    for (uint64_t i = 0; i < 1000; ++i) {
        words.push_back(i % 3);
        expected.push_back(i % 3);
    }
    EXPECT_FALSE(words.IsPlain());
    EXPECT_LT(words.ResidentBytes(), words.size() * 2); // not the 8 bytes of a plain word

    // The distinct words pass the limit in a set, then in appends.
    for (uint64_t i = 0; words.size() < TWordColumn::kMaxDistinct; ++i) {
        words.push_back(1000 + i);
        expected.push_back(1000 + i);
    }
    for (size_t i = 0; !words.IsPlain(); ++i) {
        words.set(i, 1U << 30 | i);
        expected[i] = 1U << 30 | i;
    }
    same();
    words.insert(5, 5);
    expected.insert(expected.begin() + 5, 5);
    words.erase(0);
    expected.erase(expected.begin());
    words.set(1, 11);
    expected[1] = 11;
    words.push_back(UINT64_MAX);
    expected.push_back(UINT64_MAX);
    same();
    words.clear();
    EXPECT_EQ(words.size(), 0u);
    EXPECT_FALSE(words.IsPlain());
}
