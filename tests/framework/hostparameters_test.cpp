/*
 * Checks how CargarParametros splits a line into a list of values and one AND condition, and how
 * TrimControl strips both ends of a text. Both outputs start with stale content, because the call
 * has to replace them, not add to them.
 */
#include "framework/hostparameters.h"

#include <gtest/gtest.h>

using namespace qv;

namespace {

struct Row {
    const char* name;
    QString input;
    QStringList params;
    QString condition;
};

TEST(CargarParametros, SplitsWordsQuotedValuesAndTheAndCondition) {
    // In the first row blanks part "uno" and "dos", the quotes hold "tres cuatro" together, and
    // AND goes to the condition instead of the list. Only the first letters decide, in either
    // case, so ANDES is a condition too. A second AND value goes nowhere: it is in neither output.
    const Row rows[] = {
        {"two words, a quoted value, the bare word AND",
         QStringLiteral("uno dos \"tres cuatro\" AND"),
         {"uno", "dos", "tres cuatro"},
         "AND"},
        {"first of two AND values wins, case ignored",
         QStringLiteral("pal \"and COD_EMPR = 1\" \"AND COD_EMPR = 2\""),
         {"pal"},
         "and COD_EMPR = 1"},
        {"ANDES begins with AND", QStringLiteral("x ANDES y"), {"x", "y"}, "ANDES"},
        {"leading blanks give an empty first entry", QStringLiteral("  a b"), {"", "a", "b"}, ""},
        {"empty quotes give an empty entry", QStringLiteral("a \"\" b"), {"a", "", "b"}, ""},
        {"an unclosed quote gives an empty entry, then words",
         QStringLiteral("a \"b c"),
         {"a", "", "b", "c"},
         ""},
        {"the same word twice", QStringLiteral("w w"), {"w", "w"}, ""},
        {"a tab stays inside its word", QStringLiteral("a\tb c"), {"a\tb", "c"}, ""},
        {"runs of blanks", QStringLiteral("a   b "), {"a", "b"}, ""},
        {"a quote inside a word is dropped", QStringLiteral("a\"b c"), {"ab", "c"}, ""},
        {"a quote ending the string", QStringLiteral("ab\""), {"ab"}, ""},
        {"a quoted value keeps inner blanks, trimmed",
         QStringLiteral("\"  x  y  \""),
         {"x  y"},
         ""},
        {"condition in the middle",
         QStringLiteral("a \"AND X = 'b c'\" d"),
         {"a", "d"},
         "AND X = 'b c'"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        QStringList params = {QStringLiteral("stale")};
        QString condition = QStringLiteral("stale");
        CargarParametros(r.input, params, condition);
        // Joined with bars, a failure message also shows the empty entries.
        EXPECT_EQ(params, r.params) << params.join(QLatin1Char('|')).toStdString();
        EXPECT_EQ(condition, r.condition);
    }
}

TEST(CargarParametros, TrimControlRemovesBlanksAndControlCharacters) {
    EXPECT_EQ(TrimControl(QStringLiteral("\t\r\n x y \x01")), QStringLiteral("x y"));
    // A null and an empty QString compare equal, so either result passes.
    EXPECT_EQ(TrimControl(QStringLiteral(" \t ")), QString());
}

} // namespace
