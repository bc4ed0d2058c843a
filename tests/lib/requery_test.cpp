/*
 * Tests ReConsultar of TDtmGnLibre, which puts a list of values into a dataset's parameters by
 * position and then opens it, reopens it or leaves it open. One fixture drives a client dataset
 * against a demo application server, started and logged in once for the suite; the other drives a
 * direct query on a SQLite file made anew for each test. OpenCounter tells a real reopening from a
 * call that left the dataset open. Where a test makes several calls their order matters, because
 * each starts from what the one before left.
 */
#include "client/pluginidentity.h"
#include "client/sclientdataset.h"
#include "client/sdcomconnection.h"
#include "gnlibre/dtmgnlibre.h"
#include "platform/datetime.h"
#include "platform/error.h"
#include "platform/formatsettings.h"
#include "sql/sdatabase.h"
#include "sql/squery.h"
#include "support/demodatabase.h"

#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>
#include <optional>

namespace qv {
namespace {

const TDateTime kRecordsDate = EncodeDate(2024, 1, 31); // 1,266 records of company 1, 80 of 2
const TDateTime kNoRecordsDate = EncodeDate(2030, 1, 1);

// How often a dataset opened and closed.
struct OpenCounter {
    int opens = 0;
    int closes = 0;

    // Counts changes, not notifications: dsBrowse is an open only if the dataset was not active at
    // the previous notification, and dsInactive a close only if it was.
    explicit OpenCounter(TDataSet& dataset) {
        dataset.AddStateObserver([this](TDataSet& d) {
            if (d.State() == dsBrowse && !m_wasOpen)
                ++opens;
            if (d.State() == dsInactive && m_wasOpen)
                ++closes;
            m_wasOpen = d.Active();
        });
    }

  private:
    // Starts false, so the counter has to be attached while the dataset is closed; otherwise its
    // first browse notification would be taken for an opening.
    bool m_wasOpen = false;
};

std::optional<Exception> errorOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const Exception& e) {
        return e;
    }
    return std::nullopt;
}

// ---- A client dataset against the real server ------------------------------------------------

class ReQueryClientDataSetTest : public testing::Test {
  protected:
    // The order is fixed: the endpoint comes from the demo database, and the login needs the open
    // connection. The tests share this session.
    static void SetUpTestSuite() {
        demo = new test::DemoDatabase;
        server = new SDCOMConnection;
        server->ComputerName = demo->EmbeddedEndpoint();
        server->ServerGUID = ServerGuid();
        server->ServerName = ServerName();
        server->Open();
        server->Login(QStringLiteral("ANA"), test::DemoDatabase::Password(), 1,
                      QStringLiteral("QVorpane"), QStringLiteral("PELMAR"));
    }
    static void TearDownTestSuite() {
        delete server;
        delete demo;
    }

    // The parameters are created in the order in which the tests list their values, company first
    // and date second, because values are matched by position.
    void SetUp() override {
        m_records.SetRemoteServer(server);
        m_records.SetProviderName(QStringLiteral("DtsPNmSapMc"));
        m_records.SetCommandText(
            QStringLiteral("SELECT COD_EMPR, FEC_PROC, IDE_DOCU FROM NM_SAPMC\n"
                           "WHERE COD_EMPR = :P_COD_EMPR\n"
                           "  AND FEC_PROC = :P_FEC_PROC"));
        m_records.Params().CreateParam(ftSmallint, QStringLiteral("P_COD_EMPR"), ptInput);
        m_records.Params().CreateParam(ftDateTime, QStringLiteral("P_FEC_PROC"), ptInput);
    }

    const TParam& param(int i) const { return m_records.Params().Items(i); }

    static test::DemoDatabase* demo;
    static SDCOMConnection* server;
    ScopedFormatSettings m_formats{TFormatSettings::Neutral()};
    SClientDataSet m_records{QStringLiteral("QryNmSapMc")};
    TDtmGnLibre m_lib;
};

test::DemoDatabase* ReQueryClientDataSetTest::demo = nullptr;
SDCOMConnection* ReQueryClientDataSetTest::server = nullptr;

// Runs the steps in order on one dataset. A null or empty value, or one left off the end of the
// list, keeps the parameter as it was: {2} alone asks for company 2 with the date already held and
// finds 80 records. A null or empty value reopens even when the rest is unchanged.
TEST_F(ReQueryClientDataSetTest, ReopensOnlyWhenClosedChangedOrForced) {
    OpenCounter counter(m_records);
    const Variant company = Variant::FromInt16(1);
    const Variant date = Variant::FromDate(kRecordsDate);
    struct Step {
        const char* name;
        QList<Variant> values;
        bool force;
        bool reopens;
        int expectedCompany;
        int expectedRecords; ///< the record count afterwards
    };
    const Step steps[] = {
        {"closed: opens", {company, date}, false, true, 1, 1266},
        {"same values while open: stays open", {company, date}, false, false, 1, 1266},
        {"the same value in another kind is in force",
         {Variant(1), Variant(date)},
         false,
         false,
         1,
         1266},
        {"forced with the same values", {company, date}, true, true, 1, 1266},
        {"no values: reopens with the parameters as they are", {}, false, true, 1, 1266},
        {"a null keeps the parameter and reopens", {Variant::Null(), date}, false, true, 1, 1266},
        {"an empty value keeps it as well", {Variant(), date}, false, true, 1, 1266},
        {"one value of two: the second keeps its own", {Variant::FromInt16(2)}, false, true, 2, 80},
        {"back to the first company and another date",
         {company, Variant::FromDate(kNoRecordsDate)},
         false,
         true,
         1,
         0},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        // Leaves the first record, so that RecNo 1 below proves the call went back to it, also
        // when nothing was reopened.
        if (m_records.Active() && !m_records.IsEmpty()) {
            m_records.Next();
            m_records.Next();
        }
        const int opensBefore = counter.opens;
        m_lib.ReConsultar(m_records, step.values, step.force);
        EXPECT_EQ(counter.opens - opensBefore, step.reopens ? 1 : 0);
        ASSERT_TRUE(m_records.Active());
        EXPECT_EQ(m_records.RecordCount(), step.expectedRecords);
        EXPECT_EQ(m_records.RecNo(), step.expectedRecords > 0 ? 1 : 0); // first record, or none
        EXPECT_EQ(param(0).AsInteger(), step.expectedCompany);
        EXPECT_EQ(param(0).Value().type(), VarType::Int16);
    }
    // Reopening closes first, and the last step leaves the dataset open. Seven of the nine steps
    // open it, which makes seven opens and six closes.
    EXPECT_EQ(counter.closes, counter.opens - 1);
}

// One value for two input parameters: the first is assigned, then the check meets the second,
// which never had a value. The message counts from 1, so index 1 is reported as 2.
TEST_F(ReQueryClientDataSetTest, AnUnassignedInputParameterIsNamedAndTheDatasetStaysClosed) {
    m_records.Params().CreateParam(ftString, QStringLiteral("P_SALIDA"), ptOutput); // never checked
    const auto e = errorOf([&] { m_lib.ReConsultar(m_records, {Variant::FromInt32(70000)}); });
    ASSERT_TRUE(e);
    EXPECT_EQ(e->message(),
              QStringLiteral("No se ha asignado el parámetro 2 de la consulta QryNmSapMc"));
    EXPECT_FALSE(m_records.Active());
    // 70000 - 65536 = 4464, the low 16 bits that a smallint parameter keeps.
    EXPECT_EQ(param(0).AsInteger(), 4464); // assigned before the check, cut to 16 bits
}

// The stage at which each call fails shows in the state it leaves: open and unmoved when comparing
// the values fails, closed when assigning them or opening fails.
TEST_F(ReQueryClientDataSetTest, FailuresLeaveTheDatasetClosedOrAsItWas) {
    const Variant company = Variant::FromInt16(1);
    const Variant date = Variant::FromDate(kRecordsDate);
    m_lib.ReConsultar(m_records, {company, date});
    // Away from the first record, so that an unchanged RecNo proves that the call neither moved
    // nor reopened anything.
    m_records.Last();

    // In force up to the value without a parameter: the check itself fails, nothing else.
    auto e = errorOf([&] { m_lib.ReConsultar(m_records, {company, date, Variant(5)}); });
    ASSERT_TRUE(e);
    EXPECT_EQ(e->kind(), ErrorKind::ListIndex);
    EXPECT_TRUE(m_records.Active());
    EXPECT_EQ(m_records.RecNo(), 1266);

    // Forced, the same list closes the dataset before the third value fails to find a parameter.
    e = errorOf([&] { m_lib.ReConsultar(m_records, {company, date, Variant(5)}, true); });
    ASSERT_TRUE(e);
    EXPECT_EQ(e->kind(), ErrorKind::ListIndex);
    EXPECT_FALSE(m_records.Active());

    e = errorOf([&] { m_lib.ReConsultar(m_records, {Variant("uno"), date}); });
    ASSERT_TRUE(e);
    EXPECT_EQ(e->kind(), ErrorKind::VariantConversion);
    EXPECT_FALSE(m_records.Active());

    // Uses the same two parameter names, so the values are assigned without error and it is the
    // opening that the server refuses.
    m_records.SetCommandText(
        QStringLiteral("SELECT * FROM GN_USUAR WHERE 1 = :P_COD_EMPR OR :P_FEC_PROC IS NULL"));
    e = errorOf([&] { m_lib.ReConsultar(m_records, {company, date}); });
    ASSERT_TRUE(e); // the server's refusal, unchanged
    EXPECT_EQ(e->kind(), ErrorKind::Transport);
    EXPECT_FALSE(m_records.Active());
}

// ---- A direct query over SQLite -----------------------------------------------------------

class ReQueryDirectQueryTest : public testing::Test {
  protected:
    void SetUp() override {
        m_db.SetDriverID(QStringLiteral("SQLITE"));
        m_db.Params().SetValue(QStringLiteral("DATABASE"), m_dir.filePath(QStringLiteral("q.db")));
        m_db.ExecSQL(QStringLiteral("CREATE TABLE T (N INTEGER)"));
        m_db.ExecSQL(QStringLiteral("INSERT INTO T VALUES (1), (2), (3)"));
        m_query.SetDatabase(&m_db);
    }

    ScopedFormatSettings m_formats{TFormatSettings::Neutral()};
    // Members are destroyed in reverse order: the query and the connection go before the folder
    // that holds the database file.
    QTemporaryDir m_dir;
    SDatabase m_db;
    SQuery m_query{QStringLiteral("QryPrueba")};
    TDtmGnLibre m_lib;
};

// From 2 upwards the query gives 2 and 3. Repeating the value keeps it open and returns to the
// first record, forcing opens it again, and 4 leaves it open without records at RecNo 0.
TEST_F(ReQueryDirectQueryTest, ReopensOnlyWhenClosedChangedOrForced) {
    m_query.SetSQL({QStringLiteral("SELECT N FROM T WHERE N >= :DESDE ORDER BY N")});
    OpenCounter counter(m_query);
    m_lib.ReConsultar(m_query, {Variant(2)});
    EXPECT_EQ(m_query.RecordCount(), 2);
    m_query.Next();
    m_lib.ReConsultar(m_query, {Variant(2)});
    EXPECT_EQ(counter.opens, 1);
    EXPECT_EQ(m_query.FieldByName(QStringLiteral("N")).AsInteger(), 2); // back on the first
    m_lib.ReConsultar(m_query, {Variant(2)}, true);
    EXPECT_EQ(counter.opens, 2);
    m_lib.ReConsultar(m_query, {Variant(4)});
    EXPECT_EQ(counter.opens, 3);
    EXPECT_TRUE(m_query.IsEmpty());
    EXPECT_EQ(m_query.RecNo(), 0);
}

// The declared type chooses the conversion when ReConsultar handles that type; for others, such as
// ftUnknown, ftBoolean or ftLargeint, the kind of the value decides. The assignment also sets the
// parameter's type, so ftWord ends as ftInteger.
TEST_F(ReQueryDirectQueryTest, TheDeclaredTypeElseTheValuesKindChoosesTheAssignment) {
    m_query.SetSQL({QStringLiteral("SELECT :P AS V")});
    const TDateTime stamp = ComposeDateTime(kRecordsDate, EncodeTime(10, 30, 0, 0));
    struct Row {
        const char* name;
        TFieldType declared;
        Variant value;
        TFieldType expectedType;
        Variant expectedValue; ///< compared in kind and value
    };
    // Halves go to the even neighbour: 2.5 gives 2 and 3.5 gives 4. One declared type may end
    // differently by value: ftLargeint becomes ftInteger for an unsigned 12 but stays ftLargeint
    // for 1 << 40, which would not fit in 32 bits.
    const Row rows[] = {
        // by the declared type
        {"text from a number", ftString, Variant(15), ftString, Variant("15")},
        {"16-bit keeps the low bits", ftSmallint, Variant(70000), ftSmallint,
         Variant::FromInt16(4464)},
        {"16-bit from text", ftSmallint, Variant("-2"), ftSmallint, Variant::FromInt16(-2)},
        {"32-bit from digits", ftInteger, Variant("15"), ftInteger, Variant::FromInt32(15)},
        {"unsigned 16-bit as 32-bit", ftWord, Variant(2.5), ftInteger, Variant::FromInt32(2)},
        {"unsigned 32-bit as 32-bit", ftLongWord, Variant::FromInt16(7), ftInteger,
         Variant::FromInt32(7)},
        {"signed 8-bit as 32-bit", ftShortint, Variant(3.5), ftInteger, Variant::FromInt32(4)},
        {"unsigned 8-bit as 32-bit", ftByte, Variant(9), ftInteger, Variant::FromInt32(9)},
        {"double from text", ftFloat, Variant("2.5"), ftFloat, Variant::FromDouble(2.5)},
        {"currency as double", ftCurrency, Variant::FromCurrency(1.25), ftFloat,
         Variant::FromDouble(1.25)},
        {"single as double", ftSingle, Variant(7), ftFloat, Variant::FromDouble(7)},
        {"date drops the time", ftDate, Variant::FromDate(stamp), ftDate,
         Variant::FromDate(kRecordsDate)},
        {"date-time from text", ftDateTime, Variant("31/01/2024 10:30"), ftDateTime,
         Variant::FromDate(stamp)},
        // by the value's kind
        {"16-bit value", ftUnknown, Variant::FromInt16(5), ftSmallint, Variant::FromInt16(5)},
        {"8-bit value as 32-bit", ftBoolean, Variant::FromInt8(-3), ftInteger,
         Variant::FromInt32(-3)},
        {"unsigned 64-bit as 32-bit", ftLargeint, Variant::FromUInt64(12), ftInteger,
         Variant::FromInt32(12)},
        {"currency value as double", ftMemo, Variant::FromCurrency(3.5), ftFloat,
         Variant::FromDouble(3.5)},
        {"date-time value", ftBCD, Variant::FromDate(stamp), ftDateTime, Variant::FromDate(stamp)},
        {"wide text as text", ftWideString, Variant::FromOleStr(QStringLiteral("ñ")), ftString,
         Variant("ñ")},
        {"boolean as it is", ftBoolean, Variant(true), ftBoolean, Variant(true)},
        {"64-bit as it is", ftLargeint, Variant::FromInt64(1LL << 40), ftLargeint,
         Variant::FromInt64(1LL << 40)},
        {"64-bit into an untyped parameter", ftUnknown, Variant::FromInt64(8), ftLargeint,
         Variant::FromInt64(8)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TParam& p = m_query.Params().Items(0);
        p.SetDataType(row.declared);
        // Without this, a value equal to the one left by the previous row could count as in force
        // and skip the assignment.
        p.Clear();
        m_lib.ReConsultar(m_query, {row.value});
        EXPECT_EQ(p.DataType(), row.expectedType) << FieldTypeName(p.DataType()).toStdString();
        EXPECT_EQ(p.Value().type(), row.expectedValue.type());
        EXPECT_TRUE(p.Value() == row.expectedValue) << VarToStr(p.Value()).toStdString();
        EXPECT_TRUE(m_query.Active());
    }

    // A declared integer refuses text that is no number; the query left open by the last row is
    // closed by then.
    m_query.Params().Items(0).SetDataType(ftInteger);
    const auto e = errorOf([&] { m_lib.ReConsultar(m_query, {Variant("quince")}); });
    ASSERT_TRUE(e);
    EXPECT_EQ(e->kind(), ErrorKind::VariantConversion);
    EXPECT_FALSE(m_query.Active());
}

} // namespace
} // namespace qv
