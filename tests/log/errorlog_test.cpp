/*
 * Tests the error log that TDtmGnLibre keeps in table GN_DLOGE. InicLog or InicLogCache opens it
 * for an identity of company, log number, user, program and thread; GrabarLog and GrabarLogQ2 then
 * write lines with or without a code. Direct mode collects the lines of an identity in one row,
 * while cache mode holds one row per message until fifty are pending or AplicarLogCache is called.
 * Stored results are checked on SQLite and PostgreSQL, the SQL Server and Oracle forms through a
 * driver that records statements, and deletions through an application server.
 */
#include "client/pluginidentity.h"
#include "client/sdcomconnection.h"
#include "gnlibre/dtmgnlibre.h"
#include "platform/datetime.h"
#include "platform/error.h"
#include "platform/formatsettings.h"
#include "support/demodatabase.h"
#include "support/logtestsupport.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>

namespace qv {
namespace {

using test::JoinedLines;
using test::LogDatabase;
using test::LogDatabaseKind;
using test::OneRow;
using test::RecordedStatement;
using test::RecordingDriver;

const QString kCrLf = QStringLiteral("\r\n");
const TDateTime kProcessDate = EncodeDate(2024, 1, 31);

// Gives the message of the Exception thrown. If the call returns normally it records a test
// failure and gives an empty text, so the caller's checks still run.
QString errorOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const Exception& e) {
        return e.message();
    }
    ADD_FAILURE() << "no error";
    return {};
}

// ---- On SQLite ---------------------------------------------------------------------------

// On SQLite and on PostgreSQL.
class ErrorLogTest : public testing::TestWithParam<LogDatabaseKind> {
  protected:
    void SetUp() override {
        QString whyNot;
        if (!LogDatabase::Available(GetParam(), &whyNot))
            GTEST_SKIP() << whyNot.toStdString();
        m_data = std::make_unique<LogDatabase>(GetParam());
        m_data->Configure(m_db);
    }

    void openDirect(int32_t thread = 0) {
        m_lib.InicLog(QStringLiteral("QVorpane"), 1, 77, m_db, QStringLiteral("ANA"), kProcessDate,
                      QString(), thread);
    }
    void openCached() {
        m_lib.InicLogCache(QStringLiteral("QVorpane"), 1, 77, m_db, QStringLiteral("ANA"),
                           kProcessDate, QString(), 0);
    }
    QStringList storedTexts() const {
        // RMT_ERRO rises in the order of insertion, so the texts come out in the order written.
        return m_data->Column(QStringLiteral("SELECT TXT_ERRO FROM GN_DLOGE ORDER BY RMT_ERRO"));
    }

    ScopedFormatSettings m_formats{TFormatSettings::Neutral()};
    // Declared before m_db, so the connection is destroyed before the database it was configured
    // for.
    std::unique_ptr<LogDatabase> m_data;
    SDatabase m_db;
    TDtmGnLibre m_lib;
};

// The first three writes share thread 0 and end up in one row, joined by CR LF. A numeric code is
// stored as a whole number, 7.6 as 8 and "0042" as 42, and another one as its text, like A12. The
// bracketed parts and the dbo. owner are removed from the messages, while outer blanks stay.
TEST_P(ErrorLogTest, DirectModeKeepsOneRowPerIdentityThatCollectsEveryMessage) {
    openDirect();
    m_lib.GrabarLog(Variant::FromDouble(7.6),
                    QStringLiteral("[Microsoft][ODBC][SQL Server]Violation in dbo.GN_X"));
    m_lib.GrabarLogQ2(QStringLiteral(" [phys]sin código "));
    m_lib.GrabarLog(Variant(QStringLiteral("0042")), QStringLiteral("tercera"));
    openDirect(5); // another thread of the same log
    m_lib.GrabarLog(Variant(QStringLiteral("A12")), QStringLiteral("otro hilo"));

    EXPECT_TRUE(m_lib.gBoIndErro);
    EXPECT_EQ(storedTexts(), (QStringList{QStringLiteral("<b>8</b>  Violation in GN_X") + kCrLf +
                                              QStringLiteral(" sin código ") + kCrLf +
                                              QStringLiteral("<b>42</b>  tercera"),
                                          QStringLiteral("<b>A12</b>  otro hilo")}));
    const TDataPacket rows = m_data->Query(QStringLiteral(
        "SELECT ACT_USUA, ACT_ESTA, COD_EMPR, RMT_LOGP, COD_USUA, COD_PROG, FEC_PROC, RMT_THRD "
        "FROM GN_DLOGE ORDER BY RMT_ERRO"));
    ASSERT_EQ(rows.Rows.size(), 2u);
    const TRow& first = rows.Rows[0];
    EXPECT_EQ(VarToStr(first[0]), QStringLiteral("ANA"));
    EXPECT_EQ(VarToStr(first[1]), QStringLiteral("A"));
    EXPECT_EQ(first[2].toInt(), 1);
    EXPECT_EQ(first[3].toInt(), 77);
    EXPECT_EQ(VarToStr(first[4]).trimmed(), QStringLiteral("ANA"));
    EXPECT_EQ(VarToStr(first[5]), QStringLiteral("QVORPANE")); // the master's form of the code
    EXPECT_EQ(first[6].toDateTime(), kProcessDate);
    EXPECT_EQ(rows.Rows[1][7].toInt(), 5);
}

// The 1024 limit applies when a coded line is inserted. The coded text has 10 characters in front
// of 1,500 of message, 1,510 in all, so an insert keeps 1,014 of the x characters. Appending adds
// the whole line: 1024 + 2 + 1510 = 2536 characters.
TEST_P(ErrorLogTest, LongLinesAreCutWhereTheyAreFirstStored) {
    const QString longText(1500, QLatin1Char('x'));
    const QString coded = QStringLiteral("<b>1</b>  ") + longText;
    struct Row {
        const char* name;
        bool cached;
        bool coded;
        int writes;
        QStringList expected;
    };
    const Row rows[] = {
        {"inserted coded line", false, true, 1, {coded.left(1024)}},
        {"inserted uncoded line is whole", false, false, 1, {longText}},
        {"appended coded line is whole", false, true, 2, {coded.left(1024) + kCrLf + coded}},
        {"cached coded lines", true, true, 2, {coded.left(1024), coded.left(1024)}},
        {"cached uncoded line is whole", true, false, 1, {longText}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The identity is the same for all rows; a row left over would turn the first direct write
        // into an append.
        m_data->Exec(QStringLiteral("DELETE FROM GN_DLOGE"));
        row.cached ? openCached() : openDirect();
        for (int i = 0; i < row.writes; ++i)
            row.coded ? m_lib.GrabarLog(Variant(1), longText) : m_lib.GrabarLogQ2(longText);
        // Needed for the cached rows, whose one or two lines are far from the limit of fifty; in
        // direct mode nothing is pending.
        m_lib.AplicarLogCache();
        EXPECT_EQ(storedTexts(), row.expected);
    }
}

// The fiftieth line, coded or not, makes the whole cache be applied, and the pending count returns
// to 0. Cached lines are not merged: 51 messages give 51 rows, each with its own RMT_ERRO.
TEST_P(ErrorLogTest, CacheModeWritesOneRowPerMessageOnceFiftyArePending) {
    openCached();
    for (int i = 1; i <= 49; ++i)
        m_lib.GrabarLog(Variant(i), QStringLiteral("línea"));
    EXPECT_EQ(m_lib.QryInsGnDlogeCache.ChangeCount(), 49);
    EXPECT_TRUE(storedTexts().isEmpty());

    m_lib.GrabarLogQ2(QStringLiteral("la quincuagésima"));
    EXPECT_EQ(m_lib.QryInsGnDlogeCache.ChangeCount(), 0);
    EXPECT_EQ(storedTexts().size(), 50);
    EXPECT_EQ(storedTexts().last(), QStringLiteral("la quincuagésima"));

    m_lib.GrabarLog(Variant(51), QStringLiteral("pendiente"));
    TDateTime end = 0;
    m_lib.CerrarLog(0, end); // closing does not apply the cache
    // Dates count in days, so 1 / 86400 is a second and the tolerance is five seconds.
    EXPECT_NEAR(end, Now(), 1.0 / 86400 * 5);
    EXPECT_EQ(storedTexts().size(), 50);
    m_lib.AplicarLogCache();
    EXPECT_EQ(storedTexts().size(), 51);
    EXPECT_EQ(m_data->Column(QStringLiteral("SELECT COUNT(DISTINCT RMT_ERRO) FROM GN_DLOGE")),
              QStringList{QStringLiteral("51")});
}

// The cache is applied as a whole. One refused row keeps the acceptable ones out too,
// AplicarLogCache throws nothing, and the failure shows in ChangeCount still being 3. The next
// call writes all three in their order.
TEST_P(ErrorLogTest, ARejectedCachedRowKeepsEveryLinePendingAndWritesNone) {
    m_data->RejectTexts(QStringLiteral("mala"));
    openCached();
    m_lib.GrabarLogQ2(QStringLiteral("buena 1"));
    m_lib.GrabarLogQ2(QStringLiteral("mala"));
    m_lib.GrabarLogQ2(QStringLiteral("buena 2"));
    m_lib.AplicarLogCache(); // nothing reported
    EXPECT_EQ(m_lib.QryInsGnDlogeCache.ChangeCount(), 3);
    EXPECT_TRUE(storedTexts().isEmpty());

    m_data->AcceptTexts();
    m_lib.AplicarLogCache();
    EXPECT_EQ(storedTexts(), (QStringList{QStringLiteral("buena 1"), QStringLiteral("mala"),
                                          QStringLiteral("buena 2")}));
}

TEST_P(ErrorLogTest, DirectModeFailuresCarryThePrefixAndStillSetTheFlag) {
    // The text to refuse is given as it is stored, with the code in front.
    m_data->RejectTexts(QStringLiteral("<b>9</b>  mala"));
    openDirect();
    const QString message = errorOf([&] { m_lib.GrabarLog(Variant(9), QStringLiteral("mala")); });
    EXPECT_TRUE(message.startsWith(QStringLiteral("Error GrabarLog: "))) << message.toStdString();
    EXPECT_TRUE(message.contains(QStringLiteral("rechazada"))) << message.toStdString();
    EXPECT_TRUE(m_lib.gBoIndErro);

    SDatabase closed; // no driver id: the count cannot run
    m_lib.InicLog(QStringLiteral("QVorpane"), 1, 77, m_db, QStringLiteral("ANA"), kProcessDate,
                  QString(), 0);
    // Has to follow InicLog, which binds the queries to m_db again.
    m_lib.QryGnDlogeCount.SetDatabase(&closed);
    EXPECT_TRUE(errorOf([&] {
                    m_lib.GrabarLogQ2(QStringLiteral("x"));
                }).startsWith(QStringLiteral("Error GrabarLog: ")));
}

// A program code is looked up regardless of case and replaced by the master's spelling, or by an
// empty text if not found; for an empty code the executable's name is looked up. The user argument
// is taken only when gStCodUsua is empty or blank.
TEST_P(ErrorLogTest, OpeningTakesTheMastersProgramCodeAndKeepsAUserCodeHeld) {
    // /proc/self/exe links to the running test program, from which the module must derive the same
    // name.
    const QString executable =
        ProgramNameOfExecutable(QFile::symLinkTarget(QStringLiteral("/proc/self/exe")));
    struct Row {
        const char* name;
        QString program;
        QString heldUser;
        QString expectedProgram;
        QString expectedUser;
    };
    const Row rows[] = {
        {"lower case code takes the master's form", QStringLiteral("prog01"), QString(),
         QStringLiteral("PROG01"), QStringLiteral("LUIS")},
        {"a held user code stays", QStringLiteral("PROG01"), QStringLiteral("ANA"),
         QStringLiteral("PROG01"), QStringLiteral("ANA")},
        {"a blank user code is replaced", QStringLiteral("PROG01"), QStringLiteral("  "),
         QStringLiteral("PROG01"), QStringLiteral("LUIS")},
        {"empty code: the executable's name is looked up", QString(), QString(), QString(),
         QStringLiteral("LUIS")},
        {"code not in the master is left empty", QStringLiteral("OTRO"), QString(), QString(),
         QStringLiteral("LUIS")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        m_lib.gStCodUsua = row.heldUser;
        // Uses the log before opening it, so that the checks on gBoIndErro and CdsRptErrores below
        // do not start from a new module.
        m_lib.GrabarLogCli(Variant(1), QStringLiteral("de una corrida anterior"));
        m_lib.InicLog(row.program, 2, 9, m_db, QStringLiteral("LUIS"), kProcessDate, QString(), 3);
        EXPECT_EQ(m_lib.gStCodProg, row.expectedProgram);
        if (row.program.isEmpty()) {
            EXPECT_EQ(m_lib.QryGnProgr.Params().ParamByName("PSTCODPROG").AsString(), executable);
        }
        EXPECT_EQ(m_lib.gStCodUsua, row.expectedUser);
        EXPECT_EQ(m_lib.gSmCodigoEmpresa, 2);
        EXPECT_EQ(m_lib.gInRmtLogP, 9);
        EXPECT_EQ(m_lib.gInRmtThrd, 3);
        EXPECT_FALSE(m_lib.gBoIndErro);
        EXPECT_EQ(m_lib.CdsRptErrores.RecordCount(), 0);
        EXPECT_FALSE(m_lib.QryGnProgr.Active());
        EXPECT_EQ(m_lib.QryInsGnDlogeCache.Database(), &m_db); // every direct query is bound
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, ErrorLogTest,
                         testing::Values(LogDatabaseKind::Sqlite, LogDatabaseKind::Postgres),
                         [](const testing::TestParamInfo<LogDatabaseKind>& kind) {
                             return test::KindName(kind.param);
                         });

// The ending is taken out wherever it occurs, not only at the end: nomina.exe.Exe loses both and
// liquida.exe.bak becomes liquida.bak.
TEST(ProgramNameOfExecutable, DropsTheFolderAndEveryExeInAnyCase) {
    struct Row {
        const char* path;
        const char* expected;
    };
    const Row rows[] = {
        {"Proc.EXE", "Proc"},
        {"/opt/pelmar/bin/Proc.EXE", "Proc"},
        {"nomina.exe.Exe", "nomina"},
        {"liquida.exe.bak", "liquida.bak"},
        {"/usr/bin/pelmar-host", "pelmar-host"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path);
        EXPECT_EQ(ProgramNameOfExecutable(QString::fromLatin1(row.path)),
                  QString::fromLatin1(row.expected));
    }
}

// Before Rewrite the file is not open and writing raises an I/O error, compared by its first 12
// characters. Each title is followed by a blank and a line feed.
TEST(ErrorLogTextFile, GrabarTituloWritesTheMessageAndABlankToAnOpenFile) {
    QTemporaryDir dir;
    TDtmGnLibre lib;
    EXPECT_EQ(errorOf([&] { lib.GrabarTitulo(QStringLiteral("sin abrir")); }).left(12),
              QStringLiteral("Error de E/S"));
    const QString path = dir.filePath(QStringLiteral("errores.txt"));
    lib.gTxArcErro.Rewrite(path);
    lib.GrabarTitulo(QStringLiteral("Título"));
    lib.GrabarTitulo(QStringLiteral("Segundo"));
    lib.gTxArcErro.Close();
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(file.readAll()), QStringLiteral("Título \nSegundo \n"));
}

// ---- The SQL Server and Oracle branches, as statements sent ----------------------------------

const QStringList kCount = {"SELECT COUNT(COD_EMPR) AS CONTEO",
                            "FROM GN_DLOGE",
                            "WHERE COD_EMPR = :PSM_COD_EMPR",
                            "  AND RMT_LOGP = :PIN_RMT_LOGP",
                            "  AND UPPER(RTRIM(COD_USUA)) = UPPER(:PST_COD_USUA)",
                            "  AND UPPER(RTRIM(COD_PROG)) = UPPER(:PST_COD_PROG)",
                            "  AND RMT_THRD = :PIN_RMT_THRD"};
const QStringList kProgramLookup = {"SELECT COD_PROG", "FROM GN_PROGR",
                                    "WHERE UPPER (COD_PROG) = UPPER (:PSTCODPROG)"};

// The blanks at the line ends count, because the joined text is compared whole. With oracle set,
// RMT_ERRO and its parameter are added; otherwise the insert does not name the column and leaves
// it to the database.
QStringList insertLines(bool oracle) {
    QStringList lines = {" INSERT INTO GN_DLOGE (ACT_USUA, ACT_HORA, ACT_ESTA, ",
                         "                       COD_EMPR, RMT_LOGP, COD_USUA, ",
                         "                       COD_PROG, FEC_PROC, ",
                         "                       RMT_THRD, TXT_ERRO  "};
    if (oracle)
        lines << ", RMT_ERRO ";
    lines << ") "
          << " VALUES (:PST_ACT_USUA, :PDT_ACT_HORA, :PST_ACT_ESTA, "
          << "         :PSM_COD_EMPR, :PIN_RMT_LOGP, :PST_COD_USUA, "
          << "         :PST_COD_PROG, :PDT_FEC_PROC, "
          << "         :PIN_RMT_THRD, :PST_TXT_ERRO  ";
    if (oracle)
        lines << ", :PIN_RMT_ERRO ";
    lines << ") ";
    return lines;
}

// Both forms put CR LF between the old and the new text. SQL Server takes + and CHAR where the
// other form has || and CHR, and the cast makes the result NVARCHAR(MAX), so the joined text can
// grow past the ordinary length limit.
QStringList appendLines(bool sqlServer) {
    return {" UPDATE GN_DLOGE SET ",
            sqlServer ? " TXT_ERRO = CAST(TXT_ERRO AS NVARCHAR(MAX)) + CHAR(13) + CHAR(10) + "
                        ":PST_TXT_ERRO "
                      : " TXT_ERRO = TXT_ERRO || CHR(13)||CHR(10) || :PST_TXT_ERRO ",
            " WHERE COD_EMPR = :PSM_COD_EMPR ",
            "   AND RMT_LOGP = :PIN_RMT_LOGP ",
            "   AND UPPER(RTRIM(COD_USUA)) = UPPER(:PST_COD_USUA) ",
            "   AND UPPER(RTRIM(COD_PROG)) = UPPER(:PST_COD_PROG) ",
            "   AND RMT_THRD = :PIN_RMT_THRD "};
}

// An answer with columns but no records, for opening the cached dataset. The order of the names
// matches the parameter numbers of the cached insert: RMT_ERRO is ninth and becomes :P9.
TDataPacket cachedColumns() {
    TDataPacket packet;
    for (const char* name : {"ACT_USUA", "ACT_HORA", "ACT_ESTA", "COD_EMPR", "RMT_LOGP", "COD_USUA",
                             "COD_PROG", "FEC_PROC", "RMT_ERRO", "RMT_THRD", "TXT_ERRO"})
        packet.FieldDefs.Add(QString::fromLatin1(name), ftString);
    return packet;
}

class RecordedErrorLogTest : public testing::Test {
  protected:
    RecordingDriver& use(const QString& driverId) {
        RecordingDriver& rec = test::InstallRecorder(m_db, driverId);
        // Answers by what the statement contains: a program code for the lookup, m_storedRows for
        // the count, and the empty cached columns for the rest. The row count is read when the
        // statement runs, so a test can change it between writes.
        rec.answer = [this](const QString& sql, const TParams&) {
            if (sql.contains(QLatin1String("GN_PROGR")))
                return OneRow({QStringLiteral("COD_PROG")}, {Variant("QVORPANE")});
            if (sql.contains(QLatin1String("CONTEO")))
                return OneRow({QStringLiteral("CONTEO")}, {Variant(m_storedRows)});
            return cachedColumns();
        };
        return rec;
    }
    void open(bool cached) {
        // The cast picks one InicLog signature, so both branches have the same member pointer type
        // and one call serves both. The user code is passed in lower case with blanks, to show
        // where it is normalised.
        const auto open = cached
                              ? &TGnLogErrores::InicLogCache
                              : static_cast<void (TGnLogErrores::*)(
                                    const QString&, int16_t, int32_t, SDatabase&, const QString&,
                                    TDateTime, const QString&, int32_t)>(&TGnLogErrores::InicLog);
        (m_lib.*open)(QStringLiteral("QVorpane"), 1, 77, m_db, QStringLiteral(" ana "),
                      kProcessDate, QString(), 4);
    }

    ScopedFormatSettings m_formats{TFormatSettings::Neutral()};
    SDatabase m_db;
    TDtmGnLibre m_lib;
    // What the count query answers: 0 makes the next direct write insert a row, 1 makes it append.
    int m_storedRows = 0;
};

// Each direct write sends four statements: SET NOCOUNT OFF, the count, the insert or append, and
// SET NOCOUNT ON. With NOCOUNT OFF the server reports how many rows a statement affected. The
// indices below follow from this: 1 and 2 are the first count and insert, 6 is the append.
TEST_F(RecordedErrorLogTest, DirectWritesOnSqlServerRunBetweenTheRowCountSettings) {
    RecordingDriver& rec = use(QStringLiteral("MSSQL"));
    open(false);
    EXPECT_EQ(rec.Texts(), QStringList{JoinedLines(kProgramLookup)});
    rec.Clear();

    m_lib.GrabarLog(Variant(3), QStringLiteral("primera"));
    // The recorder stores nothing, so the test itself says that a row now exists.
    m_storedRows = 1;
    m_lib.GrabarLogQ2(QStringLiteral("segunda"));
    EXPECT_EQ(rec.Texts(),
              (QStringList{"SET NOCOUNT OFF", JoinedLines(kCount), JoinedLines(insertLines(false)),
                           "SET NOCOUNT ON", "SET NOCOUNT OFF", JoinedLines(kCount),
                           JoinedLines(appendLines(true)), "SET NOCOUNT ON"}));
    const TParams& count = rec.statements[1].params;
    EXPECT_EQ(count.ParamByName("PSM_COD_EMPR").Value().type(), VarType::Int16);
    // The count compares with a trimmed, upper-case user code, while the insert stores " ana "
    // unchanged.
    EXPECT_EQ(count.ParamByName("PST_COD_USUA").AsString(), QStringLiteral("ANA"));
    EXPECT_EQ(count.ParamByName("PST_COD_PROG").AsString(), QStringLiteral("QVORPANE"));
    EXPECT_EQ(count.ParamByName("PIN_RMT_THRD").AsInteger(), 4);
    const TParams& insert = rec.statements[2].params;
    EXPECT_EQ(insert.ParamByName("PST_COD_USUA").AsString(), QStringLiteral(" ana ")); // as held
    EXPECT_EQ(insert.ParamByName("PST_TXT_ERRO").AsString(), QStringLiteral("<b>3</b>  primera"));
    EXPECT_EQ(insert.ParamByName("PDT_FEC_PROC").AsDateTime(), kProcessDate);
    EXPECT_EQ(insert.ParamByName("PST_ACT_ESTA").AsString(), QStringLiteral("A"));
    EXPECT_EQ(rec.statements[6].params.ParamByName("PST_TXT_ERRO").AsString(),
              QStringLiteral("segunda"));

    rec.Clear();
    rec.fails = [](const QString& sql) { return sql.contains(QLatin1String("UPDATE GN_DLOGE")); };
    EXPECT_EQ(errorOf([&] { m_lib.GrabarLogQ2(QStringLiteral("x")); }),
              QStringLiteral("Error GrabarLog: fallo simulado"));
    EXPECT_EQ(rec.Texts().last(), QStringLiteral("SET NOCOUNT ON")); // restored after a failure
}

TEST_F(RecordedErrorLogTest, DriverIdsChooseTheStatementsAsTheyAreWritten) {
    struct Row {
        const char* driverId;
        bool sessionSetting;  // compared upper-cased
        bool sqlServerAppend; // compared exactly
        bool oracleInsert;    // compared exactly
    };
    const Row rows[] = {
        {"MSSQL", true, true, false}, {"mssql", true, false, false}, {"ORA", false, false, true},
        {"ora", false, false, false}, {"PG", false, false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.driverId);
        RecordingDriver& rec = use(QString::fromLatin1(row.driverId));
        open(false);
        // First 0 and then 1, so that each driver id sends one insert and one append.
        m_storedRows = 0;
        m_lib.GrabarLogQ2(QStringLiteral("uno"));
        m_storedRows = 1;
        m_lib.GrabarLogQ2(QStringLiteral("dos"));
        const QStringList texts = rec.Texts();
        EXPECT_EQ(texts.contains(QStringLiteral("SET NOCOUNT ON")), row.sessionSetting);
        EXPECT_TRUE(texts.contains(JoinedLines(insertLines(row.oracleInsert))));
        EXPECT_TRUE(texts.contains(JoinedLines(appendLines(row.sqlServerAppend))));
        if (row.oracleInsert) {
            const RecordedStatement& insert =
                rec.statements[size_t(texts.indexOf(JoinedLines(insertLines(true))))];
            EXPECT_EQ(insert.params.ParamByName("PIN_RMT_ERRO").Value().type(), VarType::Int32);
            EXPECT_EQ(insert.params.ParamByName("PIN_RMT_ERRO").AsInteger(), 0);
        }
    }
}

// Writing fifty lines reaches the cache limit, so the inserts go out without a call of
// AplicarLogCache. MSSQL comes again after ORA to show that the extra column does not stay behind
// in the module they share.
TEST_F(RecordedErrorLogTest, CachedLinesAreInsertedInOneTransactionWithTheLineNumberOnlyOnOracle) {
    for (const char* driverId : {"MSSQL", "ORA", "MSSQL"}) {
        SCOPED_TRACE(driverId);
        const bool oracle = QLatin1String(driverId) == QLatin1String("ORA");
        RecordingDriver& rec = use(QString::fromLatin1(driverId));
        open(true);
        rec.Clear();
        for (int i = 0; i < 50; ++i)
            m_lib.GrabarLog(Variant(i), QStringLiteral("línea"));
        const QStringList texts = rec.Texts();
        const qsizetype begin = texts.indexOf(QStringLiteral("START TRANSACTION"));
        ASSERT_GE(begin, 0);
        // The fifty statements right after START TRANSACTION must all be inserts, which puts
        // COMMIT at begin + 51.
        EXPECT_EQ(texts.mid(begin + 1, 50).filter(QStringLiteral("INSERT INTO GN_DLOGE")).size(),
                  50);
        EXPECT_EQ(texts.at(begin + 51), QStringLiteral("COMMIT"));
        EXPECT_EQ(texts.filter(QStringLiteral("SET NOCOUNT OFF")).size(), 0);
        // On SQL Server fifty lines give fifty SET NOCOUNT ON, and none lies among the inserts
        // checked above.
        EXPECT_EQ(texts.filter(QStringLiteral("SET NOCOUNT ON")).size(), oracle ? 0 : 50);
        const RecordedStatement& insert = rec.statements[size_t(begin + 1)];
        EXPECT_EQ(insert.sql.contains(QLatin1String("RMT_ERRO")), oracle)
            << insert.sql.toStdString();
        if (oracle) {
            EXPECT_EQ(insert.sql,
                      QStringLiteral("INSERT INTO GN_DLOGE (ACT_USUA, ACT_HORA, ACT_ESTA, "
                                     "COD_EMPR, RMT_LOGP, COD_USUA, COD_PROG, FEC_PROC, "
                                     "RMT_ERRO, RMT_THRD, TXT_ERRO) VALUES (:P1, :P2, :P3, "
                                     ":P4, :P5, :P6, :P7, :P8, :P9, :P10, :P11)"));
            EXPECT_EQ(insert.params.ParamByName("P9").AsInteger(), 0);
        }
    }
}

// ---- Deletions through the application server -----------------------------------------------

TEST(ErrorLogDeletions, RunOnTheServerForTheCallersOwnLogOnly) {
    test::DemoDatabase demo;
    SDCOMConnection server;
    server.ComputerName = demo.EmbeddedEndpoint();
    server.ServerGUID = ServerGuid();
    server.ServerName = ServerName();
    server.Open();
    // The session number from the login serves as the log number below; the server ties it to the
    // user who logged in.
    const int32_t session = server
                                .Login(QStringLiteral("ANA"), test::DemoDatabase::Password(), 1,
                                       QStringLiteral("QVorpane"), QStringLiteral("PELMAR"))
                                .sessionId;
    SDatabase db;
    // A second, direct connection to the demo database file, to prepare and count rows without
    // going through the server.
    db.SetDriverID(QStringLiteral("SQLITE"));
    db.Params().SetValue(QStringLiteral("DATABASE"), demo.DatabaseFile());
    // Counts a table's rows of this session; GN_RGPRO keys them by RMT_IPRO, the other tables used
    // here by RMT_LOGP.
    auto countOf = [&](const QString& table) {
        return db
            .OpenQuery(QStringLiteral("SELECT COUNT(*) FROM %1 WHERE RMT_%2 = %3")
                           .arg(table, table == QLatin1String("GN_RGPRO") ? "IPRO" : "LOGP")
                           .arg(session),
                       TParams())
            .Rows.at(0)
            .at(0)
            .toInt();
    };
    TDtmGnLibre lib;
    lib.InicLog(QStringLiteral("qvorpane"), 1, session, db, QStringLiteral("ANA"), kProcessDate,
                QString(), 0);
    lib.GrabarLog(Variant(1), QStringLiteral("para borrar"));
    // One row in each of the two other tables, so that the deletions show which tables they touch.
    db.ExecSQL(QStringLiteral("INSERT INTO GN_LOGPR (COD_EMPR, RMT_LOGP, COD_USUA, COD_PROG) "
                              "VALUES (1, %1, 'ANA', 'QVorpane')")
                   .arg(session));
    db.ExecSQL(QStringLiteral("INSERT INTO GN_RGPRO (COD_EMPR, RMT_IPRO, COD_USUA, COD_PROG) "
                              "VALUES (1, %1, 'ANA', 'QVorpane')")
                   .arg(session));
    ASSERT_EQ(countOf("GN_DLOGE"), 1);

    // Another user's code is refused by the server, and the caller sees its reason behind the
    // prefix of the operation.
    EXPECT_EQ(errorOf([&] {
                  lib.LimpiarLogErrores(server, 1, session, QStringLiteral("LUIS"),
                                        QStringLiteral("QVorpane"));
              }),
              QStringLiteral("Error al Borrar el Detalle del Log de Errores: Solo se pueden "
                             "borrar los registros del usuario ANA"));
    EXPECT_TRUE(errorOf([&] {
                    lib.LimpiarRegistroProc(server, 1, session, QStringLiteral("LUIS"),
                                            QStringLiteral("QVorpane"));
                }).startsWith(QStringLiteral("Error al Borrar el Registro del Proceso: ")));
    EXPECT_EQ(countOf("GN_DLOGE"), 1);

    // User and program match despite case and outer blanks. This call removes the session's rows
    // from GN_DLOGE and GN_LOGPR but leaves GN_RGPRO, which LimpiarRegistroProc clears below.
    lib.LimpiarLogErrores(server, 1, session, QStringLiteral(" ana "), QStringLiteral("qvorpane "));
    EXPECT_EQ(countOf("GN_DLOGE"), 0);
    EXPECT_EQ(countOf("GN_LOGPR"), 0);
    EXPECT_EQ(countOf("GN_RGPRO"), 1);
    lib.LimpiarRegistroProc(server, 1, session, QStringLiteral("ANA"), QStringLiteral("QVorpane"));
    EXPECT_EQ(countOf("GN_RGPRO"), 0);
}

} // namespace
} // namespace qv
