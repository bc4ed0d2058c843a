/*
 * Checks the dataset helpers of TGnAyudasDataset: splitting phrases, cutting the WHERE clause out
 * of a command, replacing a query's ordering, finding a grid column and finding the application's
 * counterpart of a dataset. The ordering tests drive a real TCustomQuery over a connection that
 * records the statements it is asked to open, so they compare the exact text sent and can tell
 * that nothing was sent. The counterpart tests build small modules under the application object
 * and remove them afterwards, because the search goes by module name and leftovers would answer
 * for the next test.
 */
#include "framework/applicationobject.h"
#include "framework/dbgrid.h"
#include "lib/datasethelpers.h"
#include "platform/clientdataset.h"
#include "platform/error.h"
#include "platform/query.h"

#include <gtest/gtest.h>
#include <memory>

// Lets gtest show a QString as text in failures, alone or inside a QStringList. It must stay in
// the global namespace, where QString lives, because gtest finds it by argument-dependent lookup;
// inside the unnamed namespace below it would be ignored.
inline void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}

using namespace qv;

namespace {

using Lib = TGnAyudasDataset;

// The text is cut at the blank character alone and the pieces are kept untrimmed, but a piece with
// nothing except white space is dropped. So "uno \t\r\n dos" yields two words, while "uno\t" keeps
// its tab.
TEST(SepararPalabras, OnlyTheBlankSeparatesWords) {
    struct Row {
        const char* name;
        QString phrase;
        QStringList words;
    };
    const Row rows[] = {
        {"runs of blanks at both ends and inside", "  uno  dos tres ", {"uno", "dos", "tres"}},
        {"empty text", "", {}},
        {"blanks only", "    ", {}},
        {"a tab stays inside a word", "a\tb", {"a\tb"}},
        {"a word of control characters is dropped", "uno \t\r\n dos", {"uno", "dos"}},
        {"a word ending in a control character keeps it", "uno\t dos\n", {"uno\t", "dos\n"}},
        {"a leading tab is kept untrimmed", "\tuno", {"\tuno"}},
        {"one word", "palabra", {"palabra"}},
        {"non-breaking space is no separator", QStringLiteral("a\u00A0b c"), {"a\u00A0b", "c"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(Lib::SepararPalabras(row.phrase), row.words);
    }
}

TEST(SepararPalabras, PhrasesLongerThanA16BitCountAreSplitWhole) {
    // 40000 characters exceed 32767, the largest signed 16-bit value, so a position or length held
    // in that type could not reach the second word.
    const QString word(40000, u'x');
    EXPECT_EQ(Lib::SepararPalabras(word + QStringLiteral(" fin")), (QStringList{word, "fin"}));
}

// The clause runs from WHERE to ORDER BY; without an ordering it stops at GROUP BY, and without
// either at the end of the text. With both present the grouping therefore stays in the result.
// This is a text search and not a parse: NOWHERE_X matches, and an ORDER BY inside a literal ends
// the clause there.
TEST(SentenciaWhere, CutsFromWhereToTheOrderingOrGrouping) {
    struct Row {
        const char* name;
        QString command;
        QString clause;
    };
    // The row with ß guards the positions. Its upper case is SS, one character longer, so a
    // position found in an upper-cased copy would cut the original command too late.
    const Row rows[] = {
        {"where then order by", "SELECT * FROM T WHERE A = 1 ORDER BY B", "WHERE A = 1 "},
        {"through the end, final line break included", "SELECT * FROM T\nWHERE A = 1\n",
         "WHERE A = 1\n"},
        {"lower case", "select * from t where a = 1 order by b", "where a = 1 "},
        {"mixed case, original letters kept", "Select * From t Where a = 'x' Order By b",
         "Where a = 'x' "},
        {"no where", "SELECT * FROM T ORDER BY B", ""},
        {"group by and order by: the grouping stays",
         "SELECT A FROM T WHERE A > 0 GROUP BY A ORDER BY A", "WHERE A > 0 GROUP BY A "},
        {"group by only", "SELECT A FROM T WHERE A > 0\nGROUP BY A", "WHERE A > 0\n"},
        {"inside a longer word", "SELECT NOWHERE_X FROM T", "WHERE_X FROM T"},
        {"order by before where gives nothing",
         "SELECT * FROM (SELECT * FROM T ORDER BY A) WHERE B", ""},
        {"keyword in a literal counts too", "SELECT * FROM T WHERE N = 'ORDER BY' ORDER BY A",
         "WHERE N = '"},
        {"characters that lengthen in upper case keep the positions",
         QStringLiteral("SELECT * FROM STRAßE WHERE A = 'ß' ORDER BY B"),
         QStringLiteral("WHERE A = 'ß' ")},
        {"empty command text", "", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The dataset is never opened; its command text is all the helper needs.
        TClientDataSet cds;
        cds.SetCommandText(row.command);
        EXPECT_EQ(Lib::SentenciaWhere(cds), row.clause);
    }
}

// A database that answers every statement with one row and records what it ran; it can
// refuse statements that contain a given text.
class RecordingConnection final : public IQueryConnection {
  public:
    QString DriverID() const override { return QStringLiteral("SQLITE"); }
    TDataPacket OpenQuery(const QString& sql, const TParams&) override {
        // Recorded before the refusal, so a refused statement appears in the list as well.
        opened.append(sql);
        // The check for an empty text is needed because QString::contains finds an empty string in
        // any text, and every statement would be refused.
        if (!refuse.isEmpty() && sql.contains(refuse))
            throw Exception(QStringLiteral("no such column: ") + refuse, ErrorKind::Database);
        TDataPacket packet;
        // One integer column and one row are enough for the query to open, whatever columns the
        // statement names.
        packet.FieldDefs.Add(QStringLiteral("COD_EMPL"), ftInteger);
        packet.Rows.push_back({Variant(1)});
        return packet;
    }
    int ExecSQL(const QString&, TParams&) override { return 0; }
    void ApplyUpdate(const TCustomQuery&, const TChangeLogEntry&) override {}

    // Statements in the order they were opened; openWith empties it.
    QStringList opened;
    // While empty, no statement is refused.
    QString refuse;
};

class VerOrdenTest : public testing::Test {
  protected:
    void SetUp() override { query.SetConnection(&db); }

    // Brings the query to the state VerOrden starts from: open, with a known statement.
    void openWith(const QStringList& lines) {
        query.SetSQL(lines);
        query.Open();
        // Forgets the opening just made, so that what is recorded afterwards comes from VerOrden
        // alone.
        db.opened.clear();
    }

    // Declared before the query that points to it, so that it is destroyed after the query.
    RecordingConnection db;
    TCustomQuery query;
};

// The old ordering is cut from ORDER BY to the end, and the new one is added as a line of its own
// with a leading blank. If ORDER BY began a line, that line stays behind empty, which explains the
// double line break in the first row; if it followed other text, the blank before it remains. A
// blank list adds nothing.
TEST_F(VerOrdenTest, ReplacesTheOrderingAndReopens) {
    struct Row {
        const char* name;
        QStringList sql;
        QString list;
        QString statement; ///< as the database receives it
    };
    const Row rows[] = {
        {"new ordering on its own line",
         {"SELECT * FROM NM_EMPLE", "ORDER BY NOM_EMPL"},
         "COD_EMPL DESC",
         "SELECT * FROM NM_EMPLE\n\n ORDER BY COD_EMPL DESC\n"},
        {"empty list removes the ordering",
         {"SELECT * FROM NM_EMPLE", "ORDER BY NOM_EMPL"},
         "",
         "SELECT * FROM NM_EMPLE\n\n"},
        {"blank list removes the ordering",
         {"SELECT * FROM T ORDER BY A"},
         " \t ",
         "SELECT * FROM T \n"},
        {"no ordering before: only added",
         {"SELECT * FROM T", "WHERE A = :A"},
         "A",
         "SELECT * FROM T\nWHERE A = :A\n ORDER BY A\n"},
        {"no ordering and a blank list: unchanged", {"SELECT * FROM T"}, "", "SELECT * FROM T\n"},
        {"lower-case order by is cut too",
         {"select * from t order by a"},
         "b",
         "select * from t \n ORDER BY b\n"},
        {"the list is added untrimmed",
         {"SELECT * FROM T"},
         " A ,B ",
         "SELECT * FROM T\n ORDER BY  A ,B \n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        openWith(row.sql);
        Lib::VerOrden(query, row.list);
        EXPECT_TRUE(query.Active());
        // Exactly one statement is expected, so the query is reopened once in each row, even where
        // its text did not change.
        EXPECT_EQ(db.opened, QStringList{row.statement});
    }
}

// Items are separated by commas. Each is a column name, with or without qualifiers, or a position
// from 1 up, and may be followed by ASC or DESC and by NULLS FIRST or NULLS LAST, in either case.
// Tabs and line breaks separate words as blanks do, and the accepted list goes into the statement
// exactly as written.
TEST_F(VerOrdenTest, AcceptsColumnsPositionsAndOrderingWords) {
    const char* accepted[] = {
        "COD_EMPL",
        "cod_empl desc",
        "E.COD_EMPL ASC, 2 DESC",
        "dbo.NM_EMPLE.COD_EMPL",
        "1, 2, 10",
        "FEC_PROC DESC NULLS LAST",
        "fec_proc nulls first",
        "A\tDESC,\nB\r\nasc",
        "AÑO_PROC, _interno, c2",
    };
    for (const char* list : accepted) {
        SCOPED_TRACE(list);
        openWith({"SELECT * FROM T ORDER BY X"});
        // The list holds a letter outside ASCII, hence the UTF-8 conversion here and in the
        // expected text.
        Lib::VerOrden(query, QString::fromUtf8(list));
        EXPECT_EQ(db.opened, QStringList{QStringLiteral("SELECT * FROM T \n ORDER BY ") +
                                         QString::fromUtf8(list) + QStringLiteral("\n")});
    }
}

// The list becomes part of the SQL text, so it is checked whole before the query is closed or
// changed. Expressions, quoted names, comments and statement separators are refused, and so are
// ordering words standing where a column belongs.
TEST_F(VerOrdenTest, RefusesAnythingElseBeforeTouchingTheQuery) {
    struct Row {
        const char* list;
        const char* reason;
    };
    // The message quotes the first word that does not fit, as split at white space: '(SELECT' and
    // not the whole parenthesis. NULLS is judged together with the word after it, so "A NULLS
    // MIDDLE" reports NULLS. DESC has to come before NULLS LAST, a position may not begin with 0,
    // and a vertical tab does not separate words.
    const Row rows[] = {
        {"COD_EMPL; DELETE FROM NM_EMPLE",
         "'COD_EMPL;' no es un nombre ni una posición de columna"},
        {"COD_EMPL -- comentario", "después de 'COD_EMPL' solo se admiten ASC, DESC, NULLS FIRST o "
                                   "NULLS LAST, no '--'"},
        {"COD_EMPL /* x */", "después de 'COD_EMPL' solo se admiten ASC, DESC, NULLS FIRST o "
                             "NULLS LAST, no '/*'"},
        {"UPPER(NOM_EMPL)", "'UPPER(NOM_EMPL)' no es un nombre ni una posición de columna"},
        {"(SELECT 1)", "'(SELECT' no es un nombre ni una posición de columna"},
        {"'A'", "''A'' no es un nombre ni una posición de columna"},
        {"\"COD EMPL\"", "'\"COD' no es un nombre ni una posición de columna"},
        {"A,,B", "falta una columna entre dos comas o en un extremo"},
        {"A,", "falta una columna entre dos comas o en un extremo"},
        {", A", "falta una columna entre dos comas o en un extremo"},
        {"0", "'0' no es un nombre ni una posición de columna"},
        {"-1", "'-1' no es un nombre ni una posición de columna"},
        {"01", "'01' no es un nombre ni una posición de columna"},
        {"2A", "'2A' no es un nombre ni una posición de columna"},
        {"DESC", "'DESC' no es un nombre ni una posición de columna"},
        {"A, asc", "'asc' no es un nombre ni una posición de columna"},
        {"T.", "'T.' no es un nombre ni una posición de columna"},
        {"T..A", "'T..A' no es un nombre ni una posición de columna"},
        {"A DESC ASC",
         "después de 'A' solo se admiten ASC, DESC, NULLS FIRST o NULLS LAST, no 'ASC'"},
        {"A NULLS",
         "después de 'A' solo se admiten ASC, DESC, NULLS FIRST o NULLS LAST, no 'NULLS'"},
        {"A NULLS MIDDLE",
         "después de 'A' solo se admiten ASC, DESC, NULLS FIRST o NULLS LAST, no 'NULLS'"},
        {"A NULLS LAST DESC",
         "después de 'A' solo se admiten ASC, DESC, NULLS FIRST o NULLS LAST, no 'DESC'"},
        {"A B", "después de 'A' solo se admiten ASC, DESC, NULLS FIRST o NULLS LAST, no 'B'"},
        {"A\vB", "'A\vB' no es un nombre ni una posición de columna"},
        {"A COLLATE NOCASE",
         "después de 'A' solo se admiten ASC, DESC, NULLS FIRST o NULLS LAST, no 'COLLATE'"},
    };
    const QStringList sql{QStringLiteral("SELECT * FROM T"), QStringLiteral("ORDER BY X")};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.list);
        openWith(sql);
        try {
            Lib::VerOrden(query, QString::fromUtf8(row.list));
            ADD_FAILURE() << "accepted";
        } catch (const Exception& e) {
            EXPECT_EQ(e.message(), QStringLiteral("Lista de ordenamiento no válida: ") +
                                       QString::fromUtf8(row.reason));
            EXPECT_EQ(e.kind(), ErrorKind::General);
        }
        // After a refusal the caller still has its open query: same lines, same ordering, and
        // nothing sent to the database.
        EXPECT_TRUE(query.Active());
        EXPECT_EQ(query.SQL(), sql);
        EXPECT_TRUE(db.opened.isEmpty());
    }
}

// NO_ESTA is a well-formed name, so it passes the check of the list and fails in the database. By
// then the old ordering is already gone, and it is not put back: a caller that catches the error
// holds a closed query and must set another ordering before opening it again.
TEST_F(VerOrdenTest, AnOpenThatFailsLeavesTheQueryClosedWithTheNewStatement) {
    openWith({"SELECT * FROM T", "ORDER BY X"});
    db.refuse = QStringLiteral("NO_ESTA");
    try {
        Lib::VerOrden(query, QStringLiteral("NO_ESTA"));
        ADD_FAILURE() << "no error";
    } catch (const Exception& e) {
        EXPECT_EQ(e.kind(), ErrorKind::Database);
        EXPECT_EQ(e.message(), QStringLiteral("no such column: NO_ESTA"));
    }
    EXPECT_FALSE(query.Active());
    EXPECT_EQ(query.SQLText(), QStringLiteral("SELECT * FROM T\n\n ORDER BY NO_ESTA\n"));
}

// Indexes start at 0 and hidden columns count. NOM_EMPL stands at 1 and 3, and the first wins
// although its width is 0. Names must match exactly, in case and in blanks.
TEST(NumeroColumna, FirstColumnShowingTheFieldExactly) {
    TDBGrid grid;
    grid.SetColumns({{"COD_EMPR", -1, {}},
                     {"NOM_EMPL", 0, "oculta"},
                     {"COD_EMPL", 80, {}},
                     {"NOM_EMPL", -1, {}}});
    struct Row {
        const char* name;
        QString field;
        int index; ///< -1: the list index error
    };
    const Row rows[] = {
        {"first column", "COD_EMPR", 0},  {"a column of width 0 counts", "NOM_EMPL", 1},
        {"last column", "COD_EMPL", 2},   {"another case does not match", "cod_empl", -1},
        {"no trimming", "COD_EMPL ", -1}, {"no such field", "FEC_PROC", -1},
        {"empty name", "", -1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.index >= 0) {
            EXPECT_EQ(Lib::NumeroColumna(grid, row.field), row.index);
            continue;
        }
        try {
            Lib::NumeroColumna(grid, row.field);
            ADD_FAILURE() << "no error";
        } catch (const Exception& e) {
            EXPECT_EQ(e.kind(), ErrorKind::ListIndex);
            // The 4 is the number of columns, one past the last valid index, and the message does
            // not name the missing field.
            EXPECT_EQ(e.message(), QStringLiteral("Índice de lista fuera de límites (4)"));
        }
    }
}

// Modules of the application and their datasets, removed after each test.
class BuscarDatasetTest : public testing::Test {
  protected:
    // Who deletes the module depends on the owner: those under the application are deleted in
    // TearDown, those without owner belong to loose, and one under another object is left to that
    // object.
    QObject* module(const QString& name, QObject* owner) {
        auto* m = new QObject(owner);
        m->setObjectName(name);
        if (owner == &Application())
            inApplication.push_back(m);
        else if (!owner)
            loose.emplace_back(m);
        return m;
    }

    // The reference stays valid while more datasets are added, because the vector holds pointers
    // and moving them does not move the datasets.
    TClientDataSet& dataset(const QString& name, QObject* owner) {
        datasets.push_back(std::make_unique<TClientDataSet>());
        TClientDataSet& ds = *datasets.back();
        ds.SetName(name);
        // The component is what ties a dataset to its module; without an owner none is created,
        // and the dataset belongs to no module.
        if (owner)
            new TDataSetComponent(ds, owner);
        return ds;
    }

    // The application object outlives the test, and both tests register a module called
    // DtmNm_Liquid there, so one left behind could be found first by the next test. Deleting the
    // modules here also removes them while their datasets still exist.
    void TearDown() override {
        for (QObject* m : inApplication)
            delete m;
        loose.clear();
    }

    std::vector<std::unique_ptr<TClientDataSet>> datasets;
    std::vector<QObject*> inApplication;
    std::vector<std::unique_ptr<QObject>> loose;
};

// A dataset whose module has no underscore in its name, or that has no module, is its own answer.
// Otherwise the application's first module of the same name is taken and searched for the
// dataset's name, both ignoring case. Given QRYEMPLEADOS in DTMNM_LIQUID, the search reaches
// DtmNm_Liquid first and returns its QryEmpleados, although the given dataset is in the
// application too.
TEST_F(BuscarDatasetTest, FindsTheApplicationsDatasetOfTheOwnersName) {
    QObject* first = module(QStringLiteral("DtmNm_Liquid"), &Application());
    QObject* second = module(QStringLiteral("DTMNM_LIQUID"), &Application());
    QObject* plain = module(QStringLiteral("DtmVorpane"), &Application());
    QObject* outside = module(QStringLiteral("DtmNm_Fuera"), nullptr);

    TClientDataSet& inFirst = dataset(QStringLiteral("QryEmpleados"), first);
    TClientDataSet& inSecond = dataset(QStringLiteral("QRYEMPLEADOS"), second);
    // Exists in the second module only. The search stops at the first module of the name, so the
    // result is null and not this dataset.
    TClientDataSet& onlyInSecond = dataset(QStringLiteral("QrySoloSegundo"), second);
    TClientDataSet& inPlain = dataset(QStringLiteral("QryNmSapMc"), plain);
    TClientDataSet& inOutside = dataset(QStringLiteral("QryEmpleados"), outside);
    TClientDataSet& withoutOwner = dataset(QStringLiteral("QryEmpleados"), nullptr);
    // A plain object with a name that a dataset in the second module shares but for case. The
    // search finds the button first, and its type makes the lookup raise.
    auto* button = new QObject(first);
    button->setObjectName(QStringLiteral("BtnAceptar"));
    TClientDataSet& namedLikeButton = dataset(QStringLiteral("btnaceptar"), second);

    struct Row {
        const char* name;
        TDataSet* given;
        TDataSet* found;
    };
    const Row rows[] = {
        {"owner without underscore: the same dataset", &inPlain, &inPlain},
        {"no owner: the same dataset", &withoutOwner, &withoutOwner},
        {"the first module of the name, ignoring case", &inSecond, &inFirst},
        {"the module found lacks the dataset", &onlyInSecond, nullptr},
        {"the application has no module of the name", &inOutside, nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(Lib::BuscarDataset(*row.given), row.found);
    }

    try {
        Lib::BuscarDataset(namedLikeButton);
        ADD_FAILURE() << "no error";
    } catch (const Exception& e) {
        EXPECT_EQ(e.kind(), ErrorKind::InvalidCast);
        // The name quoted is that of the object found, in its own spelling, and not that of the
        // dataset given.
        EXPECT_EQ(e.message(),
                  QStringLiteral(
                      "Conversión de tipo no válida: 'BtnAceptar' no es un conjunto de datos"));
    }
}

TEST_F(BuscarDatasetTest, TheComponentFollowsTheDatasetsNameAndItsLastRegistration) {
    QObject* app = module(QStringLiteral("DtmNm_Liquid"), &Application());
    TClientDataSet& target = dataset(QStringLiteral("QryViejo"), app);
    // Renamed after it was registered: the search below must find it under the new name, so the
    // component cannot keep the name it started with.
    target.SetName(QStringLiteral("QryNuevo"));
    // Same name as the application's module but outside it, so its dataset leads to the
    // application's one instead of to itself.
    QObject* copy = module(QStringLiteral("DtmNm_Liquid"), nullptr);
    TClientDataSet& given = dataset(QStringLiteral("QryNuevo"), copy);
    EXPECT_EQ(Lib::BuscarDataset(given), &target);

    // Registered again under a module without underscore: it is its own answer, and the
    // component that is destroyed first no longer stands for it.
    auto* again = new TDataSetComponent(given, module(QStringLiteral("DtmSinGuion"), nullptr));
    EXPECT_EQ(TDataSetComponent::Of(given), again);
    EXPECT_EQ(Lib::BuscarDataset(given), &given);
    // Destroys both loose modules and with them both registrations of the dataset, which itself
    // lives on in datasets. The lookup must then give null and not a pointer to a destroyed
    // component.
    loose.clear();
    EXPECT_EQ(TDataSetComponent::Of(given), nullptr);
}

} // namespace
