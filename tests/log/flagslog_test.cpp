/*
 * Exercises flag numbering and flag logging on real SQLite and PostgreSQL databases and, where the
 * exact SQL matters, on a driver that records statements and plays back canned answers. The
 * fixture first calls InicLog and then InicBanderas on the same module, because the second call
 * fills in just what the first left unset. GenerarRMT draws a number from the control table
 * GN_CORMT and the largest number already stored. GenerarBandera uses such a number for a GN_DLOGF
 * row besides writing a line to the flags file, and CerrarBanderas ends the run. The last test
 * starts separate processes that compete for the same numbers.
 */
#include "gnlibre/dtmgnlibre.h"
#include "platform/datetime.h"
#include "platform/error.h"
#include "platform/formatsettings.h"
#include "support/logtestsupport.h"

#include <QFile>
#include <QProcess>
#include <QSet>
#include <algorithm>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

namespace qv {
namespace {

using test::JoinedLines;
using test::LogDatabase;
using test::LogDatabaseKind;
using test::OneRow;
using test::RecordingDriver;

// Given to InicLog, while InicBanderas gets the next day, so a test can tell which of the two
// dates ended up in the module.
const TDateTime kProcessDate = EncodeDate(2024, 1, 31);

// Returns a copy, so the error outlives the handler. If nothing is thrown the failure is recorded
// without stopping the test, and the empty error lets the caller's checks go on. Exceptions of
// other types pass through to the test framework.
Exception errorOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const Exception& e) {
        return e;
    }
    ADD_FAILURE() << "no error";
    return Exception(QString());
}

// The order company, table, column is what GenerarRMT reads by position. The company goes in as a
// full int, so any narrowing happens inside the call under test.
Variant request(int company, const char* table, const char* column = "RMT_FLAG") {
    return VarArrayOf({Variant(company), Variant(table), Variant(column)});
}

// The column is defined although there is no row, so the reader sees an empty result and not an
// unknown field.
TDataPacket noRows(const QString& column) {
    TDataPacket packet;
    packet.FieldDefs.Add(column, ftInteger);
    return packet;
}

// On SQLite and on PostgreSQL.
class FlagsLogTest : public testing::TestWithParam<LogDatabaseKind> {
  protected:
    void SetUp() override {
        QString whyNot;
        // Skipping here also keeps the test body from running, which matters because m_data is
        // still null.
        if (!LogDatabase::Available(GetParam(), &whyNot))
            GTEST_SKIP() << whyNot.toStdString();
        m_data = std::make_unique<LogDatabase>(GetParam());
        // The host connection and the module's own connection point at one database, so rows
        // written through either show up in the queries of m_data.
        m_data->Configure(m_hostDb);
        m_data->Configure(m_lib.DBGnLibre);
        m_lib.gStCodProg = QStringLiteral("QVorpane");
        m_lib.InicLog(QStringLiteral("QVorpane"), 1, 77, m_hostDb, QStringLiteral("ANA"),
                      kProcessDate, QString(), 0);
        m_flagsFile = m_data->Folder() + QStringLiteral("/banderas/corrida/flags.txt");
        // The user and the date differ from those given to InicLog on purpose: the rows written
        // later show that ANA stays and that the date becomes 1 February.
        m_lib.InicBanderas(m_flagsFile, m_hostDb, QStringLiteral("LUIS"), EncodeDate(2024, 2, 1));
    }
    // Does by hand the two things that belong together: opening the file and setting the mark that
    // CerrarBanderas goes by. Other tests do one without the other.
    void openFlagsFile() {
        m_lib.gTxArcBand.Rewrite(m_flagsFile);
        m_lib.gBoBanderasAbierto = true;
    }
    // One string per control row, such as "1,GN_DLOGF,16". The COALESCE is needed because joining
    // a NULL with || would make the whole string NULL.
    QStringList control() const {
        return m_data->Column(QStringLiteral("SELECT COD_EMPR || ',' || NOM_TABL || ',' || "
                                             "COALESCE(CAST(RMT_MAXI AS VARCHAR(12)), 'null') "
                                             "FROM GN_CORMT ORDER BY 1"));
    }
    // Only the company and the number vary, since these are what the search for the largest number
    // looks at; the rest fills the row.
    void addFlagRow(int company, int number) const {
        m_data->Exec(QStringLiteral("INSERT INTO GN_DLOGF (ACT_USUA, ACT_HORA, ACT_ESTA, COD_EMPR, "
                                    "RMT_LOGP, COD_USUA, COD_PROG, RMT_FLAG) VALUES ('ANA', "
                                    "'2024-01-01 00:00:00', 'A', %1, 1, 'ANA', 'QVORPANE', %2)")
                         .arg(company)
                         .arg(number));
    }

    ScopedFormatSettings m_formats{TFormatSettings::Neutral()};
    // Declared before the two connections and therefore destroyed after them, so the database
    // outlives its users.
    std::unique_ptr<LogDatabase> m_data;
    SDatabase m_hostDb;
    TDtmGnLibre m_lib;
    QString m_flagsFile;
};

// The number drawn is one more than the larger of the two sources, and it is written back to the
// control row.
TEST_P(FlagsLogTest, NumbersFollowTheLargerOfTheControlRowAndTheTable) {
    struct Row {
        const char* name;
        const char* control; ///< a GN_CORMT row to start from (values), or empty
        int largestFlag;     ///< largest RMT_FLAG of company 1 (0: none)
        Variant request;
        int expected;
        QStringList controlAfter;
    };
    // With 10 in the control row and 15 in the table the result is 16; with 20 against 15 it is
    // 21. A NULL in the control row loses to the table's 4 and gives 5, in the same row and not in
    // a second one. The company is cut to 16 bits, so 70000 - 65536 = 4464 finds the row of
    // company 4464.
    const Row rows[] = {
        {"first flag of a company", "", 0, request(1, "GN_DLOGF"), 1, {"1,GN_DLOGF,1"}},
        {"table ahead of the control row",
         "(1, 'GN_DLOGF', 10)",
         15,
         request(1, "GN_DLOGF"),
         16,
         {"1,GN_DLOGF,16"}},
        {"control row ahead of the table",
         "(1, 'GN_DLOGF', 20)",
         15,
         request(1, "GN_DLOGF"),
         21,
         {"1,GN_DLOGF,21"}},
        {"lower-case name finds the stored row",
         "(1, 'GN_DLOGF', 3)",
         0,
         request(1, "gn_dlogf"),
         4,
         {"1,GN_DLOGF,4"}},
        {"a new row is stored in upper case", "", 2, request(1, "gn_dlogf"), 3, {"1,GN_DLOGF,3"}},
        {"company of 70000 is 4464",
         "(4464, 'GN_DLOGF', 7)",
         0,
         request(70000, "GN_DLOGF"),
         8,
         {"4464,GN_DLOGF,8"}},
        {"a null number is updated",
         "(1, 'GN_DLOGF', NULL)",
         4,
         request(1, "GN_DLOGF"),
         5,
         {"1,GN_DLOGF,5"}},
        {"other companies' rows do not count", "", 0, request(2, "GN_DLOGF"), 1, {"2,GN_DLOGF,1"}},
        {"any table and column",
         "(1, 'GN_CORMT', 1)",
         0,
         request(1, "GN_CORMT", "RMT_MAXI"),
         2,
         {"1,GN_CORMT,2"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Both sources are emptied, or a number left by the previous row would raise the next
        // result.
        m_data->Exec(QStringLiteral("DELETE FROM GN_CORMT"));
        m_data->Exec(QStringLiteral("DELETE FROM GN_DLOGF"));
        if (*row.control)
            m_data->Exec(QStringLiteral("INSERT INTO GN_CORMT VALUES ") +
                         QString::fromLatin1(row.control));
        // The 99 of company 2 would make the result 100 if the largest number were not limited to
        // the company asked for.
        if (row.largestFlag > 0) {
            addFlagRow(1, row.largestFlag);
            addFlagRow(2, 99);
        }
        EXPECT_EQ(m_lib.GenerarRMT(row.request), row.expected);
        EXPECT_EQ(control(), row.controlAfter);
        // The draw has to end its own transaction, because an open one would go on holding the
        // lock against other processes.
        EXPECT_FALSE(m_lib.DBGnLibre.InTransaction());
    }
}

// Table and column become part of the SQL text, where a bound parameter cannot stand, so they are
// checked as names first. A schema prefix, an empty name and a leading digit are refused as well.
TEST(FlagsLogSequence, NamesThatAreNoPlainIdentifiersAreRefusedBeforeAnySql) {
    TDtmGnLibre lib;
    RecordingDriver& rec = test::InstallRecorder(lib.DBGnLibre, QStringLiteral("MSSQL"));
    struct Row {
        const char* table;
        const char* column;
    };
    const Row rows[] = {
        {"GN_DLOGF; DROP TABLE GN_CORMT", "RMT_FLAG"},
        {"dbo.GN_DLOGF", "RMT_FLAG"},
        {"GN_DLOGF", "RMT_FLAG) AS SECUENCIAL FROM GN_USUAR --"},
        {"", "RMT_FLAG"},
        {"1GN", "RMT_FLAG"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.table);
        SCOPED_TRACE(row.column);
        const Exception e = errorOf([&] { lib.GenerarRMT(request(1, row.table, row.column)); });
        EXPECT_EQ(e.kind(), ErrorKind::General);
        EXPECT_TRUE(e.message().startsWith(QStringLiteral("GenerarRMT: "))) << e.what();
    }
    // Checked after all the rows. The recorder also lists START TRANSACTION, so an empty list
    // means that not even a transaction was begun.
    EXPECT_TRUE(rec.statements.empty());
    // A request with too few elements fails on the element access, with another kind of error than
    // a refused name.
    EXPECT_EQ(errorOf([&] { lib.GenerarRMT(VarArrayOf({Variant(1)})); }).kind(),
              ErrorKind::ListIndex);
}

// The lock has to come before both reads. If it came later, two connections could read the same
// largest number and hand it out twice.
TEST(FlagsLogSequence, TheDrawingHoldsTheControlRowInOneTransactionOnEveryKind) {
    TDtmGnLibre lib;
    // These texts are compared character for character, including double spaces and the final line
    // break, both to choose the canned answer and to check the order.
    const QString read = QStringLiteral(
        " SELECT RMT_MAXI  FROM GN_CORMT  WHERE (COD_EMPR = :P_COD_EMPR) AND  (UPPER (NOM_TABL) = "
        "UPPER (:P_NOM_TABL)) \n");
    const QString largest =
        QStringLiteral(" SELECT MAX (RMT_FLAG) AS SECUENCIAL  FROM GN_DLOGF WHERE (COD_EMPR = "
                       ":P_COD_EMPR) \n");
    const QString update = QStringLiteral(
        " UPDATE GN_CORMT SET RMT_MAXI = :P_RMT_MAXI  WHERE (COD_EMPR = :P_COD_EMPR) AND  (UPPER "
        "(NOM_TABL) = UPPER (:P_NOM_TABL)) \n");
    const QString insert = QStringLiteral(
        " INSERT INTO GN_CORMT  VALUES (:P_COD_EMPR, UPPER (:P_NOM_TABL), :P_RMT_MAXI) \n");
    struct Row {
        const char* driverId;
        const char* lock; ///< empty: the transaction alone holds the database
    };
    // Each lock must also work when the company has no control row yet. SQL Server holds the key
    // range, PostgreSQL locks a pair made of the company and a hash of the upper-case name, and
    // Oracle locks the whole table.
    const Row rows[] = {
        {"SQLITE", ""},
        {"MSSQL", " SELECT RMT_MAXI FROM GN_CORMT WITH (UPDLOCK, HOLDLOCK) WHERE (COD_EMPR = "
                  ":P_COD_EMPR) AND (UPPER (NOM_TABL) = UPPER (:P_NOM_TABL)) \n"},
        {"PG", " SELECT pg_advisory_xact_lock(:P_COD_EMPR, hashtext(UPPER (:P_NOM_TABL))) \n"},
        {"ORA", " LOCK TABLE GN_CORMT IN EXCLUSIVE MODE \n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.driverId);
        for (const bool haveControlRow : {true, false}) {
            SCOPED_TRACE(haveControlRow ? "update path" : "insert path");
            RecordingDriver& rec =
                test::InstallRecorder(lib.DBGnLibre, QString::fromLatin1(row.driverId));
            // Answers by statement text: 10 from the control row or no row at all, 15 from the
            // table. What remains is the locking SELECT, whose answer only has to be a valid row.
            rec.answer = [&](const QString& sql, const TParams&) {
                if (sql == read)
                    return haveControlRow ? OneRow({QStringLiteral("RMT_MAXI")}, {Variant(10)})
                                          : noRows(QStringLiteral("RMT_MAXI"));
                if (sql == largest)
                    return OneRow({QStringLiteral("SECUENCIAL")}, {Variant(15)});
                return OneRow({QStringLiteral("BLOQUEO")}, {Variant(0)});
            };
            lib.DBGnLibre.Open();
            rec.Clear(); // the session set-up
            EXPECT_EQ(lib.GenerarRMT(request(3, "GN_DLOGF")), 16);
            QStringList expected = {QStringLiteral("START TRANSACTION")};
            if (*row.lock)
                expected << QString::fromLatin1(row.lock);
            expected << read << largest << (haveControlRow ? update : insert)
                     << QStringLiteral("COMMIT");
            EXPECT_EQ(rec.Texts(), expected);
            // COMMIT is last, so the write is the one before it. For SQLITE five statements are
            // expected and the write is at index 3; with a lock there are six and it is at index
            // 4.
            const TParams& written = rec.statements[size_t(expected.size() - 2)].params;
            EXPECT_EQ(written.ParamByName("P_COD_EMPR").Value().type(), VarType::Int16);
            EXPECT_EQ(written.ParamByName("P_NOM_TABL").AsString(), QStringLiteral("GN_DLOGF"));
            EXPECT_EQ(written.ParamByName("P_RMT_MAXI").AsInteger(), 16);

            rec.Clear(); // a failed write leaves the control table as it was
            // Matches UPDATE, INSERT and Oracle's LOCK TABLE, while statements with SELECT go
            // through. In each case the transaction has already begun and must end in ROLLBACK.
            rec.fails = [](const QString& sql) {
                return sql.contains(QLatin1String("GN_CORMT ")) &&
                       !sql.contains(QLatin1String("SELECT"));
            };
            errorOf([&] { lib.GenerarRMT(request(3, "GN_DLOGF")); });
            EXPECT_EQ(rec.Texts().last(), QStringLiteral("ROLLBACK"));
        }
    }
}

// The third flag is stored under company 2 but gets number 3 from the sequence of company 1, so
// the control table keeps a single row.
TEST_P(FlagsLogTest, AFlagIsALineOfTheFileAndARowNumberedForTheCompany) {
    openFlagsFile();
    m_lib.GenerarBandera(QStringLiteral("Inicio"));
    m_lib.GenerarBandera(QStringLiteral("Empleados leídos"));
    m_lib.gSmCodigoEmpresa = 2; // numbers still come from the company fixed by InicBanderas
    m_lib.GenerarBandera(QStringLiteral("Fin"));
    m_lib.CerrarBanderas(0, 0);
    EXPECT_FALSE(m_lib.gQrTemporalB);
    EXPECT_FALSE(m_lib.gBoBanderasAbierto);

    QFile file(m_flagsFile);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The accented letter shows that the file is written as UTF-8, with a plain line feed after
    // each flag.
    EXPECT_EQ(QString::fromUtf8(file.readAll()), QStringLiteral("Inicio\nEmpleados leídos\nFin\n"));
    EXPECT_EQ(m_data->Column(QStringLiteral(
                  "SELECT ACT_USUA || ',' || ACT_ESTA || ',' || COD_EMPR || ',' || RMT_LOGP || ',' "
                  "|| COD_USUA || ',' || COD_PROG || ',' || FEC_PROC || ',' || RMT_FLAG || ',' || "
                  "TXT_FLAG FROM GN_DLOGF ORDER BY RMT_FLAG")),
              (QStringList{"ANA,A,1,77,ANA,QVORPANE,2024-02-01 00:00:00,1,Inicio",
                           "ANA,A,1,77,ANA,QVORPANE,2024-02-01 00:00:00,2,Empleados leídos",
                           "ANA,A,2,77,ANA,QVORPANE,2024-02-01 00:00:00,3,Fin"}));
    EXPECT_EQ(control(), QStringList{QStringLiteral("1,GN_DLOGF,3")});
}

// A flag that cannot be written to the file uses up no number: neither the row nor the control row
// appears.
TEST_P(FlagsLogTest, WithoutTheFileOpenNothingIsStored) {
    const Exception e = errorOf([&] { m_lib.GenerarBandera(QStringLiteral("perdida")); });
    EXPECT_EQ(e.kind(), ErrorKind::InOut);
    EXPECT_TRUE(m_data->Column(QStringLiteral("SELECT TXT_FLAG FROM GN_DLOGF")).isEmpty());
    EXPECT_TRUE(control().isEmpty());

    m_lib.gBoBanderasAbierto = true; // marked open, but it is not
    // Closing goes by the mark and not by the state of the file, so the attempt to close a file
    // that is not open reaches the caller.
    EXPECT_EQ(errorOf([&] { m_lib.CerrarBanderas(0, 0); }).kind(), ErrorKind::InOut);
}

TEST_P(FlagsLogTest, ClosingWithoutTheMarkLeavesTheFileAndFreesTheQuery) {
    m_lib.gTxArcBand.Rewrite(m_flagsFile); // opened, not marked
    m_lib.CerrarBanderas(0, 0);
    EXPECT_TRUE(m_lib.gTxArcBand.IsOpen());
    EXPECT_FALSE(m_lib.gQrTemporalB);
    // The file is still open here, so the error is of another kind than the InOut raised for a
    // closed file.
    EXPECT_EQ(errorOf([&] { m_lib.GenerarBandera(QStringLiteral("sin iniciar")); }).kind(),
              ErrorKind::General);
}

TEST_P(FlagsLogTest, StartingTakesOnlyWhatIsMissingAndPointsTheQueries) {
    EXPECT_EQ(m_lib.gStCodProg, QStringLiteral("QVORPANE")); // kept from the error log
    EXPECT_EQ(m_lib.gStCodUsua, QStringLiteral("ANA"));
    EXPECT_EQ(m_lib.gDtFecProc, EncodeDate(2024, 2, 1));
    // The nested folder is already there although no test code has opened the file yet.
    EXPECT_TRUE(QFileInfo(QFileInfo(m_flagsFile).absolutePath()).isDir());
    ASSERT_TRUE(m_lib.gQrTemporalB);
    EXPECT_EQ(m_lib.gQrTemporalB->Database(), &m_lib.DBGnLibre);
    EXPECT_EQ(m_lib.gDataIB.at(0).type(), VarType::Int16);

    // Without a previous InicLog both values are missing: the user comes from the argument and the
    // program from the name of the running executable, which Linux gives through /proc/self/exe.
    SDatabase other;
    TDtmGnLibre fresh;
    fresh.InicBanderas(m_flagsFile, other, QStringLiteral("LUIS"), kProcessDate);
    EXPECT_EQ(fresh.gStCodUsua, QStringLiteral("LUIS"));
    EXPECT_EQ(fresh.gStCodProg, ProgramNameOfExecutable(QFile::symLinkTarget("/proc/self/exe")));
    EXPECT_EQ(fresh.QryGnDlogeCount.Database(), &other);
    EXPECT_EQ(fresh.QryInsGnDlogeCache.Database(), &fresh.DBGnLibre); // the cached query stays
}

// Several processes drawing for the same company and table at once.
TEST_P(FlagsLogTest, ProcessesDrawingAtOnceNeverShareANumber) {
    constexpr int kWorkers = 6;
    constexpr int kDraws = 40;
    addFlagRow(1, 5); // numbers start after the table's largest
    // The workers wait for this file after connecting. Without it the first might finish its draws
    // before the last has started, and nothing would compete.
    const QString gate = m_data->Folder() + QStringLiteral("/gate");
    std::vector<std::unique_ptr<QProcess>> workers;
    for (int i = 0; i < kWorkers; ++i) {
        auto worker = std::make_unique<QProcess>();
        worker->start(QStringLiteral(QV_SEQUENCE_WORKER),
                      {m_data->Endpoint(), gate, QString::number(kDraws)});
        ASSERT_TRUE(worker->waitForStarted());
        workers.push_back(std::move(worker));
    }
    // Creating the empty file is the signal; the temporary object closes it at once.
    QFile(gate).open(QIODevice::WriteOnly);
    QList<int> numbers;
    for (auto& worker : workers) {
        // Two minutes leave room for the 60-second busy timeout that each worker sets on its
        // connection.
        ASSERT_TRUE(worker->waitForFinished(120000));
        EXPECT_EQ(worker->exitCode(), 0) << worker->readAllStandardError().toStdString();
        for (const QByteArray& line : worker->readAllStandardOutput().split('\n'))
            if (!line.isEmpty())
                numbers.append(line.toInt());
    }
    // The order between processes is arbitrary, so only the sorted list is compared. Equality with
    // 6 to 245, that is 6 * 40 numbers after the 5, rules out both duplicates and gaps.
    std::sort(numbers.begin(), numbers.end());
    QList<int> expected;
    for (int n = 6; n < 6 + kWorkers * kDraws; ++n)
        expected.append(n);
    EXPECT_EQ(numbers, expected);
    EXPECT_EQ(control(), QStringList{QStringLiteral("1,GN_DLOGF,%1").arg(5 + kWorkers * kDraws)});
}

INSTANTIATE_TEST_SUITE_P(Kinds, FlagsLogTest,
                         testing::Values(LogDatabaseKind::Sqlite, LogDatabaseKind::Postgres),
                         [](const testing::TestParamInfo<LogDatabaseKind>& kind) {
                             return test::KindName(kind.param);
                         });

} // namespace
} // namespace qv
