// The reader of the compiled-in place tables: what it takes, and that a malformed line
// stops it with the line's number instead of loading a shifted or partial table.
#include "base/server_error.h"
#include "demo/demo_places.h"

#include <gtest/gtest.h>

using namespace qv::server;

namespace {

TEST(DemoPlaces, RecordsAreTabSeparatedLinesBetweenCommentsAndBlankLines) {
    const auto countries = ReadDemoCountries("# code\tname\tabbreviation\tdial\tcurrency\n"
                                             "\n"
                                             "169\tColombia\tCOL\t57\t170\r\n"
                                             "249\tEstados Unidos\tUSA\t1\t840");
    ASSERT_EQ(countries.size(), 2u);
    EXPECT_EQ(countries[0].code, 169);
    EXPECT_EQ(countries[0].name, "Colombia");
    EXPECT_EQ(countries[0].abbreviation, "COL");
    EXPECT_EQ(countries[0].dialCode, 57);
    EXPECT_EQ(countries[0].currency, 170);
    EXPECT_EQ(countries[1].name, "Estados Unidos");
    EXPECT_EQ(countries[1].currency, 840);

    const auto divisions = ReadDemoDivisions("169\t11\t1\t0\tBogotá, D.C.\n"
                                             "169\t5\t1\t14\tEl Poblado\n");
    ASSERT_EQ(divisions.size(), 2u);
    EXPECT_EQ(divisions[0].department, 11);
    EXPECT_EQ(divisions[0].name, "Bogotá, D.C.");
    EXPECT_EQ(divisions[1].municipality, 1);
    EXPECT_EQ(divisions[1].locality, 14);
}

TEST(DemoPlaces, AMalformedLineIsRefusedWithItsNumber) {
    struct Row {
        const char* name;
        bool divisions;
        const char* table;
        const char* message;
    };
    const Row rows[] = {
        {"a field missing", false, "# header\n169\tColombia\tCOL\t57\n",
         "demostración countries, línea 2: se esperaban 5 campos y hay 4"},
        {"a field too many", false, "169\tColombia\tCOL\t57\t170\t0\n",
         "demostración countries, línea 1: se esperaban 5 campos y hay 6"},
        {"blanks for tabs", false, "169    Colombia    COL    57    170\n",
         "demostración countries, línea 1: se esperaban 5 campos y hay 1"},
        {"no number", false, "169\tColombia\tCOL\t5x\t170\n",
         "demostración countries, línea 1: el campo 4 no es un número entero: \"5x\""},
        {"a blank before a number", false, "169\tColombia\tCOL\t 57\t170\n",
         "demostración countries, línea 1: el campo 4 no es un número entero: \" 57\""},
        {"an empty number", false, "\tColombia\tCOL\t57\t170\n",
         "demostración countries, línea 1: el campo 1 no es un número entero: \"\""},
        {"an empty name", false, "169\t\tCOL\t57\t170\n",
         "demostración countries, línea 1: el campo 2 está vacío"},
        {"a division's number", true, "169\t5\t1\t0\tMedellín\n169\t5\t1.5\t0\tBello\n",
         "demostración divisions, línea 2: el campo 3 no es un número entero: \"1.5\""},
        {"a division without name", true, "169\t5\t1\t0\t\n",
         "demostración divisions, línea 1: el campo 5 está vacío"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        try {
            if (r.divisions)
                ReadDemoDivisions(r.table);
            else
                ReadDemoCountries(r.table);
            ADD_FAILURE() << "read without error";
        } catch (const ServerError& error) {
            EXPECT_EQ(error.code(), ErrorCode::Internal);
            EXPECT_EQ(error.message(), r.message);
        }
    }
}

} // namespace
