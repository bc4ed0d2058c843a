/*
 * Checks how the names of a country, department, municipality and locality are found from their
 * codes, in two ways. LocalQuerys searches four lists that a TGnDiviPol loads from the server at
 * its first lookup and then keeps; the static DiviPol asks the server and writes the names into
 * fields of a dataset the caller passes. The first fixture holds a demo database shared by the
 * tests of a suite and a logged-in connection made anew for each test; the second adds an
 * in-memory target record. Rows that a test adds to the database therefore stay for the tests that
 * run after it, while lists and connections start fresh.
 */
#include "client/pluginidentity.h"
#include "client/sdcomconnection.h"
#include "lib/divipol.h"
#include "platform/clientdataset.h"
#include "platform/error.h"
#include "platform/formatsettings.h"
#include "support/demodatabase.h"

#include <QSqlDatabase>
#include <QSqlQuery>
#include <gtest/gtest.h>

// Found by gtest through argument-dependent lookup, so it has to stay in QString's own namespace,
// outside the anonymous one; failed comparisons then show readable text.
inline void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}

using namespace qv;

namespace {

// The demo divisions, plus the rows of code 0 that the lists' filters must hide and a
// locality filed directly under a department.
class DiviPolTest : public testing::Test {
  protected:
    // Runs once per suite. DiviPolTargetTest inherits it and so gets a database of its own, with
    // the same extra rows.
    static void SetUpTestSuite() {
        demo = new test::DemoDatabase;
        sql(QStringLiteral("INSERT INTO gn_paise (cod_pais, nom_pais) VALUES (0, 'SIN PAIS')"));
        sql(QStringLiteral(
            "INSERT INTO gn_divip (cod_pais, cod_dpto, cod_mpio, cod_loca, nom_mpio) "
            "VALUES (169, 0, 0, 0, 'SIN DEPARTAMENTO')"));
        // Municipality 0 with locality 9: the lookup 169/8/0/9 must find the locality's name
        // although its municipality has none.
        sql(QStringLiteral(
            "INSERT INTO gn_divip (cod_pais, cod_dpto, cod_mpio, cod_loca, nom_mpio) "
            "VALUES (169, 8, 0, 9, 'Zona rural')"));
    }
    static void TearDownTestSuite() {
        delete demo;
        demo = nullptr;
    }

    void SetUp() override { connect(c); }

    // Opens and logs in. Tests that need a connection without a session call open() alone.
    static void connect(SDCOMConnection& connection) {
        open(connection);
        connection.Login(QStringLiteral("ANA"), test::DemoDatabase::Password(), 1,
                         QStringLiteral("QVorpane"), QStringLiteral("PELMAR"));
    }

    static void open(SDCOMConnection& connection) {
        connection.ComputerName = demo->EmbeddedEndpoint();
        connection.ServerGUID = ServerGuid();
        connection.ServerName = ServerName();
        connection.Open();
    }

    // Changes the demo database behind the server's back.
    static void sql(const QString& statement) {
        {
            // The inner block destroys the query and the database handle before removeDatabase,
            // which Qt requires: a connection still in use when removed leaves its queries
            // invalid.
            QSqlDatabase db =
                QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("divipol"));
            db.setDatabaseName(demo->DatabaseFile());
            ASSERT_TRUE(db.open());
            QSqlQuery q(db);
            ASSERT_TRUE(q.exec(statement)) << statement.toStdString();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("divipol"));
    }

    struct Names {
        QString pais, dpto, mpio, loca;
    };

    // The question marks are no expected result anywhere, so a name that LocalQuerys leaves
    // unwritten shows up as a failure.
    static Names lookUp(TGnDiviPol& lib, SDCOMConnection& connection, const Variant& pais,
                        const Variant& dpto, const Variant& mpio, const Variant& loca) {
        Names n{QStringLiteral("?"), QStringLiteral("?"), QStringLiteral("?"), QStringLiteral("?")};
        lib.LocalQuerys(connection, pais, dpto, mpio, loca, n.pais, n.dpto, n.mpio, n.loca);
        return n;
    }

    static test::DemoDatabase* demo;
    SDCOMConnection c;
    ScopedFormatSettings formats{TFormatSettings::Neutral()};
};

test::DemoDatabase* DiviPolTest::demo = nullptr;

// Expected where a code was searched and not found. An empty name means something else: a locality
// that is null or 0, which counts as none given.
const QString kNo = QStringLiteral("NO EXISTE");

// A macro rather than a function, so that a failure reports the line of the test. It expands n
// four times: a lookUp call passed as n runs four times, which is harmless here because repeated
// lookups give the same answer.
#define EXPECT_NAMES(n, p, d, m, l)                                                                \
    do {                                                                                           \
        EXPECT_EQ((n).pais, p);                                                                    \
        EXPECT_EQ((n).dpto, d);                                                                    \
        EXPECT_EQ((n).mpio, m);                                                                    \
        EXPECT_EQ((n).loca, l);                                                                    \
    } while (false)

TEST_F(DiviPolTest, LocalQuerysNamesEachLevelFromItsOwnList) {
    struct Row {
        const char* name;
        Variant pais, dpto, mpio, loca;
        QString nomPais, nomDpto, nomMpio, nomLoca;
    };
    const QString col = QStringLiteral("Colombia");
    const QString ant = QStringLiteral("Antioquia");
    const QString med = QStringLiteral("Medellín");
    const QString bog = QStringLiteral("Bogotá, D.C.");
    const Variant null = Variant::Null();
    const auto i16 = [](int v) { return Variant::FromInt16(static_cast<int16_t>(v)); };
    // A level is matched with the codes above it, not by its own code alone: 7/5/1/3 finds nothing
    // although 169/5/1/3 is Manrique. Null differs by level: a null country gives NO EXISTE, a
    // null locality an empty name. Codes are compared as numbers, so the text 169 and 5.0 match,
    // while 5.5 is neither cut to 5 nor rounded to 6.
    const Row rows[] = {
        {"commune of Medellín", i16(169), i16(5), i16(1), i16(3), col, ant, med, "Manrique"},
        {"locality of Bogotá", i16(169), i16(11), i16(1), i16(11), col, bog, bog, "Suba"},
        {"municipality without locality", i16(169), i16(76), i16(1), null, col, "Valle del Cauca",
         "Cali", ""},
        {"Loca null: no search", i16(169), i16(5), i16(1), null, col, ant, med, ""},
        {"Loca 0: hidden, not missing", i16(169), i16(5), i16(1), i16(0), col, ant, med, ""},
        {"Loca 7 not found", i16(169), i16(5), i16(2), i16(7), col, ant, "Abejorral", kNo},
        {"Pais 0 hidden by the filter", i16(0), i16(5), i16(1), null, kNo, kNo, kNo, ""},
        {"Dpto 0 hidden by the filter", i16(169), i16(0), i16(0), null, col, kNo, kNo, ""},
        {"unknown department of a known country", i16(169), i16(2), i16(1), null, col, kNo, kNo,
         ""},
        {"unknown country, known department codes", i16(7), i16(5), i16(1), i16(3), kNo, kNo, kNo,
         kNo},
        {"other country without divisions", i16(63), i16(5), null, null, "Argentina", kNo, kNo, ""},
        {"department: first of its rows", i16(169), i16(8), i16(0), i16(9), col, "Atlántico", kNo,
         "Zona rural"},
        {"Pais null", null, i16(5), i16(1), null, kNo, kNo, kNo, ""},
        {"codes of other kinds", Variant("169"), Variant(5.0), Variant::FromInt64(1), Variant("3"),
         col, ant, med, "Manrique"},
        {"a fractional code matches nothing", i16(169), Variant(5.5), i16(1), Variant(3.5), col,
         kNo, kNo, kNo},
        {"text that is no number matches nothing", Variant("Colombia"), i16(5), i16(1),
         Variant("x"), kNo, kNo, kNo, kNo},
        {"Empty counts as 0", i16(169), i16(5), i16(1), Variant(), col, ant, med, ""},
    };
    // One object serves all the rows, so the rows after the first search lists that are already
    // open, and a result left over from the row before would show.
    TGnDiviPol lib;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const Names n = lookUp(lib, c, row.pais, row.dpto, row.mpio, row.loca);
        EXPECT_NAMES(n, row.nomPais, row.nomDpto, row.nomMpio, row.nomLoca);
    }
}

TEST_F(DiviPolTest, ListsLoadOnceWithTheFirstConnection) {
    TGnDiviPol lib;
    // Construction alone loads nothing; the lookup on the next line does.
    EXPECT_FALSE(lib.QryPais.Active());
    EXPECT_NAMES(lookUp(lib, c, 169, 5, 1, 3), "Colombia", "Antioquia", "Medellín", "Manrique");
    for (SClientDataSet* list : {&lib.QryPais, &lib.QryDpto, &lib.QryMpio, &lib.QryLoca}) {
        SCOPED_TRACE(list->Name().toStdString());
        EXPECT_TRUE(list->Active());
        EXPECT_EQ(list->RemoteServer(), &c);
        EXPECT_EQ(list->ProviderName(), QStringLiteral("DtsPTemporal"));
    }
    // Holds in whatever order the tests run: the one visible country a test adds, 998, is inserted
    // further down, after this list has loaded.
    EXPECT_EQ(lib.QryPais.RecordCount(), 11); // the demo countries, without country 0
    EXPECT_EQ(lib.QryDpto.FieldByName(QStringLiteral("nom_mpio")).DisplayLabel(),
              QStringLiteral("Nombre Departamento"));

    // A country added after the load stays unknown; another connection, even a closed
    // one, is answered from the first load.
    sql(QStringLiteral("INSERT INTO gn_paise (cod_pais, nom_pais) VALUES (998, 'Pais Nuevo')"));
    SDCOMConnection other;
    connect(other);
    EXPECT_EQ(lookUp(lib, other, 998, 0, 0, Variant::Null()).pais, kNo);
    // Never opened, so the names can come only from lists already in memory.
    SDCOMConnection closed;
    EXPECT_NAMES(lookUp(lib, closed, 169, 11, 1, 20), "Colombia", "Bogotá, D.C.", "Bogotá, D.C.",
                 "Sumapaz");
    EXPECT_EQ(lib.QryPais.RemoteServer(), &c);

    // A new object loads its own lists. Finding 998 here proves that the row was there and that
    // the lookup above missed it because of the earlier load.
    TGnDiviPol fresh;
    EXPECT_EQ(lookUp(fresh, other, 998, 0, 0, Variant::Null()).pais, QStringLiteral("Pais Nuevo"));
}

TEST_F(DiviPolTest, LookupsFollowTheListAsItsUserChangesIt) {
    TGnDiviPol lib;
    lookUp(lib, c, 169, 5, 1, 3);
    // Argentina, 63, now fails the filter and counts as unknown, while 169 still passes: the
    // search sees the list as filtered at that moment.
    lib.QryPais.SetFilter(QStringLiteral("cod_pais > 100"));
    EXPECT_EQ(lookUp(lib, c, 63, 0, 0, 0).pais, kNo);
    EXPECT_EQ(lookUp(lib, c, 169, 0, 0, 0).pais, QStringLiteral("Colombia"));

    // A list closed by its user is opened again, now with the connection of this call.
    lib.QryMpio.Close();
    SDCOMConnection other;
    connect(other);
    EXPECT_EQ(lookUp(lib, other, 169, 5, 1, 0).mpio, QStringLiteral("Medellín"));
    // Reopening is decided list by list: the municipalities move to the new connection, and the
    // countries, still open, keep the first.
    EXPECT_EQ(lib.QryMpio.RemoteServer(), &other);
    EXPECT_EQ(lib.QryPais.RemoteServer(), &c);
}

TEST_F(DiviPolTest, AListThatCannotOpenStopsTheLookup) {
    TGnDiviPol lib;
    SDCOMConnection noSession;
    // Open but not logged in, so the server refuses to fill the lists.
    open(noSession);
    Names n{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("d")};
    EXPECT_THROW(lib.LocalQuerys(noSession, 169, 5, 1, 3, n.pais, n.dpto, n.mpio, n.loca),
                 Exception);
    // The failure comes before any name is written, so the caller's four strings keep their
    // values.
    EXPECT_NAMES(n, "a", "b", "c", "d");
    EXPECT_FALSE(lib.QryPais.Active());

    // Opened later with a good connection; a list opened before a failure stays open.
    lookUp(lib, c, 169, 5, 1, 3);
    // With just this list closed, the lookup has to open it through the connection without a
    // session and fails there; the lists already open are not closed by that.
    lib.QryLoca.Close();
    EXPECT_THROW(lib.LocalQuerys(noSession, 169, 5, 1, 3, n.pais, n.dpto, n.mpio, n.loca),
                 Exception);
    EXPECT_TRUE(lib.QryMpio.Active());
    EXPECT_FALSE(lib.QryLoca.Active());
}

// The target of DiviPol: an in-memory record with a text field per level.
class DiviPolTargetTest : public DiviPolTest {
  protected:
    void SetUp() override {
        DiviPolTest::SetUp();
        // The name is part of the expected message for a missing field, which starts with
        // CdsDestino.
        target.SetName(QStringLiteral("CdsDestino"));
        for (const QString& f : kFields)
            target.FieldDefs().Add(f, ftString, 30);
        target.CreateDataSet();
        // Leaves the record in insert state, which writing to its fields requires. It is not
        // posted here, so DiviPol can write straight into it.
        target.Append();
        // A marker that no lookup returns, to tell an untouched field from one written with an
        // empty name.
        for (const QString& f : kFields)
            target.FieldByName(f).SetAsString(QStringLiteral("antes"));
    }

    QStringList values() const {
        QStringList v;
        for (const QString& f : kFields)
            v.append(target.FieldByName(f).AsString());
        return v;
    }

    // In the order in which the server returns the names, from country to locality, since names
    // and fields are paired by position.
    const QStringList kFields{QStringLiteral("NOM_PAIS"), QStringLiteral("NOM_DPTO"),
                              QStringLiteral("NOM_MPIO"), QStringLiteral("NOM_LOCA")};
    TClientDataSet target;
};

TEST_F(DiviPolTargetTest, WritesTheServersNamesIntoTheFields) {
    struct Row {
        const char* name;
        QList<Variant> codes;
        QStringList expected;
    };
    const Variant null = Variant::Null();
    // A null sent as 0 gives the same names as a 0: NO EXISTE for a country or department, and for
    // the levels below that are searched with it, but an empty name for a locality.
    const Row rows[] = {
        {"every level", {169, 5, 1, 3}, {"Colombia", "Antioquia", "Medellín", "Manrique"}},
        {"null locality travels as 0",
         {169, 11, 1, null},
         {"Colombia", "Bogotá, D.C.", "Bogotá, D.C.", ""}},
        {"null department travels as 0", {169, null, 1, 3}, {"Colombia", kNo, kNo, kNo}},
        {"null country travels as 0", {null, 5, 1, 0}, {kNo, kNo, kNo, ""}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TGnDiviPol::DiviPol(c, target, row.codes, kFields);
        EXPECT_EQ(values(), row.expected);
    }
}

TEST_F(DiviPolTargetTest, FailuresOfTheServerAndOfTheTarget) {
    // The server's own text for a code that is no number.
    Variant input = VarArrayOf({Variant("abc")});
    // Output and text are passed by pointer so that the call can fill them; a result other than 0
    // means failure, with the reason in text.
    Variant output = VarArrayOf({});
    Variant text = Variant("");
    ASSERT_NE(c.AppServer().Call(QStringLiteral("DiviPol"), {&input, &output, &text}).toInt(), 0);
    // Taken from a direct call, so the table below compares with whatever the server says and does
    // not fix its wording.
    const QString serverText = VarToStr(text);
    ASSERT_FALSE(serverText.isEmpty());

    struct Row {
        const char* name;
        QList<Variant> codes;
        QStringList fields;
        QString message;
        ErrorKind kind;
        QStringList after; ///< the target's fields after the failure
    };
    const QString before = QStringLiteral("antes");
    // Fields are written one by one and not rolled back, so those before the failing one keep
    // their new names. Two codes bring back two names, at positions 0 and 1; the third field asks
    // for position 2, the number in the message.
    const Row rows[] = {
        {"non-zero result: exactly the server's text",
         {"abc"},
         kFields,
         serverText,
         ErrorKind::General,
         {before, before, before, before}},
        {"a field the target lacks, after the fields before it",
         {169, 5, 1, 3},
         {"NOM_PAIS", "NOM_BARRIO", "NOM_MPIO"},
         "CdsDestino: Campo 'NOM_BARRIO' no encontrado",
         ErrorKind::General,
         {"Colombia", before, before, before}},
        {"fewer names than fields",
         {169, 5},
         kFields,
         "Índice de arreglo fuera de límites (2)",
         ErrorKind::ListIndex,
         {"Colombia", "Antioquia", before, before}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The row before may have left names in the record, so the markers are put back first.
        for (const QString& f : kFields)
            target.FieldByName(f).SetAsString(before);
        // Caught by hand, since EXPECT_THROW would check the type but not the message and the
        // kind.
        try {
            TGnDiviPol::DiviPol(c, target, row.codes, row.fields);
            ADD_FAILURE() << "no error";
        } catch (const Exception& e) {
            EXPECT_EQ(e.message(), row.message);
            EXPECT_EQ(e.kind(), row.kind);
        }
        EXPECT_EQ(values(), row.after);
    }

    // Posting ends the insert state. The code and the field are both valid in the call below, so
    // what fails is the write to a record that is not being edited.
    target.Post();
    try {
        TGnDiviPol::DiviPol(c, target, {169}, {QStringLiteral("NOM_PAIS")});
        ADD_FAILURE() << "no error";
    } catch (const Exception& e) {
        EXPECT_EQ(e.kind(), ErrorKind::DataSet) << e.message().toStdString();
    }
}

} // namespace
