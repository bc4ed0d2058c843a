/*
 * Exercises SDatabase and SQuery on a live database that LogDatabase supplies: Configure points a
 * connection at it, and Column reads back what was stored. The fixture creates table T before each
 * of its tests. They cover typed parameters and results, cached updates, nested transactions and
 * the connect hook. The two tests outside the fixture check failed connections and the choice of
 * the table to update, each from a table of cases. Expected errors pass through errorOf, which
 * checks their kind and returns their text.
 */
#include "platform/datetime.h"
#include "platform/error.h"
#include "platform/formatsettings.h"
#include "sql/sdatabase.h"
#include "sql/squery.h"
#include "support/logtestsupport.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

using test::LogDatabase;

// Returns the message so the caller can check its text. A wrong kind fails the test but still
// returns the message; no exception at all fails it and returns an empty string. Exceptions not
// derived from Exception pass through.
QString errorOf(const std::function<void()>& call, ErrorKind kind = ErrorKind::Database) {
    try {
        call();
    } catch (const Exception& e) {
        EXPECT_EQ(e.kind(), kind) << e.what();
        return e.message();
    }
    ADD_FAILURE() << "no error";
    return {};
}

class SDatabaseTest : public testing::Test {
  protected:
    void SetUp() override {
        // Comes first because ExecSQL opens a closed connection by itself, with the settings it
        // finds.
        m_data.Configure(m_db);
        m_db.ExecSQL(QStringLiteral(
            "CREATE TABLE T (K INTEGER PRIMARY KEY, I SMALLINT, R DOUBLE PRECISION, "
            "D TIMESTAMP, S VARCHAR(5), C CHAR(3), M TEXT, B BLOB, N NUMERIC(10,2))"));
    }

    // Members are built in this order and destroyed in reverse: the format settings are in place
    // before the rest, and m_db goes before the m_data it was configured from.
    ScopedFormatSettings m_formats{TFormatSettings::Neutral()};
    LogDatabase m_data;
    SDatabase m_db;
};

TEST_F(SDatabaseTest, ValuesTravelWithTheirTypesAndNamedParametersMayRepeat) {
    // A leap day with 7 milliseconds: the stored text must end in ".007", so lost zeros or a
    // rounded second would show.
    const TDateTime stamp = ComposeDateTime(EncodeDate(2024, 2, 29), EncodeTime(23, 59, 58, 7));
    TParams p;
    p.CreateParam(ftSmallint, QStringLiteral("I"), ptInput).SetAsSmallInt(-7);
    p.CreateParam(ftFloat, QStringLiteral("R"), ptInput).SetAsFloat(2.5);
    p.CreateParam(ftDateTime, QStringLiteral("D"), ptInput).SetAsDateTime(stamp);
    p.CreateParam(ftString, QStringLiteral("S"), ptInput).SetAsString(QStringLiteral("ñandú"));
    // A null still carries its declared type; the column comes back below as a null memo.
    p.CreateParam(ftString, QStringLiteral("M"), ptInput).SetValue(Variant::Null());
    p.CreateParam(ftCurrency, QStringLiteral("N"), ptInput).SetAsCurrency(12.34);
    EXPECT_EQ(m_db.ExecSQL(QStringLiteral("INSERT INTO T (I, R, D, S, C, M, N) "
                                          "VALUES (:I, :R, :D, :S, 'abc', :M, :N)"),
                           p),
              1);
    // The date is stored in the server's text form, so its dates compare as text.
    EXPECT_EQ(m_data.Column(QStringLiteral("SELECT CAST(D AS TEXT) FROM T")),
              QStringList{QStringLiteral("2024-02-29 23:59:58.007")});

    // One parameter fills both uses of :X. The ':NO' inside a literal and the :Y inside a comment
    // must not be taken for parameters, as neither is given a value.
    TParams q;
    q.CreateParam(ftInteger, QStringLiteral("X"), ptInput).SetAsInteger(-7);
    const TDataPacket rows = m_db.OpenQuery(
        QStringLiteral("SELECT I, R, D, S, C, M, N, B, COUNT(*) AS CONTEO, CHR(65) || CHR(13) AS "
                       "LETRAS, ':NO' AS TEXTO FROM T WHERE I = :X OR I = :X -- :Y\n"),
        q);
    ASSERT_EQ(rows.Rows.size(), 1u);
    struct Column {
        const char* name;
        TFieldType type;
        int size;
        Variant value;
    };
    // Listed in the order of the SELECT, since the loop pairs them by index. Size is the declared
    // length, 5 for S and 3 for C, and 0 for the other types and for computed texts such as
    // LETRAS. N is sent as currency but comes back as a float.
    const Column expected[] = {
        {"I", ftSmallint, 0, Variant::FromInt64(-7)},
        {"R", ftFloat, 0, Variant::FromDouble(2.5)},
        {"D", ftDateTime, 0, Variant::FromDate(stamp)},
        {"S", ftString, 5, Variant(QStringLiteral("ñandú"))},
        {"C", ftFixedChar, 3, Variant(QStringLiteral("abc"))},
        {"M", ftMemo, 0, Variant::Null()},
        {"N", ftFloat, 0, Variant::FromDouble(12.34)},
        {"B", ftBlob, 0, Variant::Null()},
        {"CONTEO", ftLargeint, 0, Variant::FromInt64(1)},
        {"LETRAS", ftString, 0, Variant(QStringLiteral("A\r"))},
        {"TEXTO", ftString, 0, Variant(QStringLiteral(":NO"))},
    };
    // Stops the test here on a different count, because the loop would otherwise read past the end
    // of `expected`.
    ASSERT_EQ(rows.FieldDefs.Count(), int(std::size(expected)));
    for (int i = 0; i < rows.FieldDefs.Count(); ++i) {
        const Column& c = expected[i];
        SCOPED_TRACE(c.name);
        EXPECT_EQ(rows.FieldDefs[i].Name, QString::fromLatin1(c.name));
        EXPECT_EQ(rows.FieldDefs[i].DataType, c.type)
            << FieldTypeName(rows.FieldDefs[i].DataType).toStdString();
        EXPECT_EQ(rows.FieldDefs[i].Size, c.size);
        EXPECT_TRUE(rows.Rows[0][size_t(i)] == c.value)
            << VarToStr(rows.Rows[0][size_t(i)]).toStdString();
    }
}

TEST_F(SDatabaseTest, CachedUpdatesWaitUntilAppliedAndCommitted) {
    SQuery q(QStringLiteral("QryT"));
    q.SetDatabase(&m_db);
    q.SetSQL({QStringLiteral("SELECT K, I, S FROM T"), QStringLiteral("ORDER BY K")});
    q.SetCachedUpdates(true);
    m_db.ExecSQL(QStringLiteral("INSERT INTO T (K, I, S) VALUES (1, 1, 'uno'), (2, 2, 'dos')"));
    q.Open();
    // Marks K as the key, so the update and the delete below can find their row by it.
    q.FieldByName(QStringLiteral("K")).SetProviderFlags(pfInUpdate | pfInWhere | pfInKey);

    q.Edit(); // row 1
    q.FieldByName(QStringLiteral("S")).SetAsString(QStringLiteral("UNO"));
    q.Post();
    q.Next();
    q.Delete(); // row 2
    q.Append();
    q.FieldByName(QStringLiteral("K")).SetAsInteger(3);
    q.FieldByName(QStringLiteral("I")).SetAsInteger(3);
    q.FieldByName(QStringLiteral("S")).SetAsString(QStringLiteral("tres"));
    q.Post();
    // One edit, one delete and one insert make 3 changes, while the table still holds only the two
    // original rows.
    EXPECT_EQ(q.ChangeCount(), 3);
    EXPECT_TRUE(q.UpdatesPending());
    EXPECT_EQ(m_data.Column(QStringLiteral("SELECT S FROM T ORDER BY K")),
              (QStringList{QStringLiteral("uno"), QStringLiteral("dos")}));

    // Returns the number of rows that failed. With -1 a failure does not stop the rest, as the
    // second round below relies on.
    EXPECT_EQ(q.ApplyUpdates(-1), 0);
    // Applying writes the rows; this call then empties the list of pending changes.
    q.CommitUpdates();
    EXPECT_FALSE(q.UpdatesPending());
    EXPECT_EQ(m_data.Column(QStringLiteral("SELECT S FROM T ORDER BY K")),
              (QStringList{QStringLiteral("UNO"), QStringLiteral("tres")}));

    // A row the database refuses counts as failed; the others are still written.
    q.Append();
    // Key 3 is already in the table from the first round, so the primary key refuses this row; key
    // 4 is free.
    q.FieldByName(QStringLiteral("K")).SetAsInteger(3);
    q.Post();
    q.Append();
    q.FieldByName(QStringLiteral("K")).SetAsInteger(4);
    q.Post();
    EXPECT_EQ(q.ApplyUpdates(-1), 1);
    // Without CommitUpdates both changes stay in the list, the applied one as well as the refused
    // one.
    EXPECT_EQ(q.ChangeCount(), 2);
}

TEST_F(SDatabaseTest, TransactionsHoldTheWriteLockFromTheStart) {
    SDatabase other;
    m_data.Configure(other);
    // A short wait for the lock, set before `other` connects, so the refused begin below does not
    // hold the test up.
    other.Params().SetValue(QStringLiteral("BUSY_TIMEOUT"), QStringLiteral("50"));
    {
        STransaction transaction(m_db);
        EXPECT_TRUE(m_db.InTransaction());
        m_db.ExecSQL(QStringLiteral("INSERT INTO T (K) VALUES (10)"));
        // A second writer cannot even begin, so no read-then-write can fail half-way.
        EXPECT_FALSE(errorOf([&] { other.StartTransaction(); }).isEmpty());
        // A begin that fails must leave the connection outside a transaction.
        EXPECT_FALSE(other.InTransaction());
    } // rolled back
    EXPECT_FALSE(m_db.InTransaction());
    // Leaving the scope without Commit undid the insert of row 10.
    EXPECT_TRUE(m_data.Column(QStringLiteral("SELECT K FROM T")).isEmpty());

    STransaction outer(m_db);
    {
        STransaction joined(m_db); // inside a transaction: joins it
        m_db.ExecSQL(QStringLiteral("INSERT INTO T (K) VALUES (11)"));
        // Ends only the joined part: the transaction stays open until `outer` commits.
        joined.Commit();
        EXPECT_TRUE(m_db.InTransaction());
        // Committing the same object twice is an error of use, so its kind is DataSet and not
        // Database.
        EXPECT_EQ(errorOf([&] { joined.Commit(); }, ErrorKind::DataSet).isEmpty(), false);
    }
    outer.Commit();
    EXPECT_EQ(m_data.Column(QStringLiteral("SELECT K FROM T")), QStringList{QStringLiteral("11")});
}

TEST_F(SDatabaseTest, AfterConnectRunsOnEveryConnectAndItsErrorClosesTheConnection) {
    SDatabase db;
    m_data.Configure(db);
    int connects = 0;
    // Runs SQL on the connection being opened, which must not set off another connect. Each run
    // inserts its own number as the key, since a repeated one would be refused.
    db.SetAfterConnect([&](SDatabase& sender) {
        ++connects;
        sender.ExecSQL(QStringLiteral("INSERT INTO T (K) VALUES (%1)").arg(connects));
    });
    db.ExecSQL(QStringLiteral("SELECT 1")); // a closed connection opens first
    db.Close();
    db.Open();
    db.Open(); // already connected
    // ExecSQL on the closed connection counts 1 and the Open after Close counts 2; the second Open
    // finds it connected and adds nothing.
    EXPECT_EQ(connects, 2);
    db.Close();

    // SET NOCOUNT is a SQL Server statement that this database refuses, so the hook fails after
    // the connection itself was made. Open must pass the error on and leave the connection closed.
    db.SetAfterConnect(
        [](SDatabase& sender) { sender.ExecSQL(QStringLiteral("SET NOCOUNT OFF")); });
    EXPECT_FALSE(errorOf([&] { db.Open(); }).isEmpty());
    EXPECT_FALSE(db.Connected());
}

TEST(SDatabaseConnect, FailuresSayWhyAndNeverShowThePassword) {
    // The semicolon separates entries in connection strings, so the password also tests that such
    // a character does not bring it into the message.
    const QString password = QStringLiteral("S3cr3t;Clave");
    struct Row {
        const char* name;
        const char* driver;
        const char* server;
        const char* expected;
    };
    // The first four rows lack something needed before a server can be reached: a known driver,
    // its library or a file name. The last two get as far as connecting, to port 1 of the local
    // machine, where no server is expected; SQL Server writes the port after a comma.
    const Row rows[] = {
        {"no driver id", "", "", "DriverID"},
        {"unknown kind", "DB2", "", "no soportado: 'DB2'"},
        {"oracle without its driver", "ORA", "localhost:1521", "Oracle"},
        {"sqlite without a file", "SQLITE", "", "DATABASE"},
        {"sql server unreachable", "MSSQL", "127.0.0.1,1", "No se puede conectar"},
        {"postgresql unreachable", "PG", "127.0.0.1:1", "No se puede conectar"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        SDatabase db;
        db.SetDriverID(QString::fromLatin1(row.driver));
        db.Params().SetValue(QStringLiteral("SERVER"), QString::fromLatin1(row.server));
        db.Params().SetValue(QStringLiteral("USER_NAME"), QStringLiteral("pelmar"));
        db.Params().SetValue(QStringLiteral("PASSWORD"), password);
        // Wrong settings and failed connections must both be of kind Database, the default of
        // errorOf.
        const QString message = errorOf([&] { db.Open(); });
        EXPECT_TRUE(message.contains(QString::fromLatin1(row.expected))) << message.toStdString();
        EXPECT_FALSE(message.contains(password)) << message.toStdString();
        EXPECT_FALSE(db.Connected());
    }
}

TEST(SQueryUpdateTable, NamedOrTakenFromTheStatement) {
    struct Row {
        const char* name;
        const char* sql;
        const char* updateTable;
        const char* expected; ///< empty: refused
    };
    // In the first row the name is found after a line break and a lower-case "from"; the alias g
    // and the second table are left out, and the name keeps its case. A quoted name is refused,
    // not unquoted.
    const Row rows[] = {
        {"first table after from", "SELECT A, B\nfrom gn_dloge g, gn_x WHERE 1 = 0", "",
         "gn_dloge"},
        {"named table wins", "SELECT * FROM V_ERRORES", "GN_DLOGE", "GN_DLOGE"},
        {"no table", "SELECT 1", "", ""},
        {"no plain identifier", "SELECT * FROM \"mi tabla\"", "", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        SQuery q(QStringLiteral("QryX"));
        q.SetSQL({QString::fromLatin1(row.sql)});
        q.SetUpdateTableName(QString::fromLatin1(row.updateTable));
        if (*row.expected) {
            EXPECT_EQ(UpdateTableOf(q), QString::fromLatin1(row.expected));
        } else {
            // A refusal is of kind General and begins with the query's name, which tells the
            // reader which query to correct.
            EXPECT_TRUE(errorOf([&] { UpdateTableOf(q); }, ErrorKind::General)
                            .startsWith(QStringLiteral("QryX: ")));
        }
    }
}

} // namespace
} // namespace qv
