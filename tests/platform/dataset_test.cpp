/*
 * Exercises datasets through their public calls, from values coerced into a field's type up to
 * records fetched from a provider or a database. Data goes in by Append or Edit, field setters and
 * Post, and is read back through fields on the current record, so cursor position and state matter
 * to nearly each step. Countries supplies a five-record dataset, while FakeProvider and
 * FakeDatabase stand in for servers by keeping what they were sent and answering with a prepared
 * packet. Many cases run on one shared dataset, each starting from what the previous one left, so
 * their order counts. Failures are caught by errorOf and compared by kind or by the exact Spanish
 * message.
 */
#include "platform/clientdataset.h"
#include "platform/datetime.h"
#include "platform/error.h"
#include "platform/field.h"
#include "platform/formatsettings.h"
#include "platform/params.h"
#include "platform/query.h"

#include <gtest/gtest.h>
#include <optional>

// GoogleTest finds PrintTo by argument-dependent lookup, so it has to stand in the global
// namespace beside QString; inside the unnamed namespace below it would not be found that way, and
// failures would not show the text in quotes.
inline void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}

using namespace qv;

namespace {

// Runs f and hands back a copy of the qv Exception it raised, or nullopt when it returned
// normally. The optional can go straight into ASSERT_TRUE, which must come before e-> is used,
// since reading an empty optional is undefined. Exceptions of other types pass through and fail
// the test.
template <typename F> std::optional<Exception> errorOf(F&& f) {
    try {
        f();
    } catch (const Exception& e) {
        return e;
    }
    return std::nullopt;
}

class DataSetTest : public testing::Test {
  protected:
    // As a member of the fixture it is built before each test body and lives until the body ends.
    // The literals in the tests rely on these settings: dates as 05/03/2020 (day first), times as
    // 18:00:00 and a point before decimals.
    ScopedFormatSettings settings{TFormatSettings::Neutral()};
};

/// An in-memory dataset of countries: 0 NINGUNO, 57 Colombia, Null SIN CODIGO,
/// 1 Estados Unidos, 58 Venezuela.
struct Countries {
    TClientDataSet cds;

    // Field definitions have to be in place before CreateDataSet, which builds the fields from
    // them. The records then go in through the ordinary editing calls, so they are logged as
    // changes like those of any user.
    Countries() {
        cds.SetName(QStringLiteral("QryPais"));
        cds.FieldDefs().Add(QStringLiteral("cod_pais"), ftSmallint);
        cds.FieldDefs().Add(QStringLiteral("nom_pais"), ftString, 40);
        cds.CreateDataSet();
        add(Variant::FromInt16(0), "NINGUNO");
        add(Variant::FromInt16(57), "Colombia");
        add(Variant::Null(), "SIN CODIGO");
        add(Variant::FromInt16(1), "Estados Unidos");
        add(Variant::FromInt16(58), "Venezuela");
        // Without the merge the five inserts would still be in the change log, and tests that
        // count changes would start from 5 instead of 0. First then puts the cursor on NINGUNO,
        // where the tests expect to begin.
        cds.MergeChangeLog();
        cds.First();
    }

    // Adds one record by the full Append, set, Post cycle. A Null code is stored as Null, which
    // gives the filter tests a record without a number; the name is decoded as UTF-8.
    void add(const Variant& code, const char* name) {
        cds.Append();
        cds.FieldByName(QStringLiteral("cod_pais")).SetValue(code);
        cds.FieldByName(QStringLiteral("nom_pais")).SetAsString(QString::fromUtf8(name));
        cds.Post();
    }

    /// The names of the visible records, in order, joined by ",".
    QString names() {
        // Walks the dataset with its own cursor, so a call moves it: afterwards Eof is true and
        // the cursor is no longer where the caller had it. A test that needs a given record must
        // position again. Records hidden by a filter are left out.
        QStringList out;
        for (cds.First(); !cds.Eof(); cds.Next())
            out << cds.FieldByName(QStringLiteral("nom_pais")).AsString();
        return out.join(QLatin1Char(','));
    }
};

// --------------------------------------------------------------------------- fields

TEST_F(DataSetTest, ValuesStoredInFieldsTakeTheFieldsType) {
    // The value and its variant type are checked separately, so a case fails when the number is
    // right but stored in another kind, such as 7 kept as Int32 in a 64-bit field.
    struct Row {
        const char* name;
        TFieldType type;
        int size;
        Variant input;
        Variant expected;
        VarType expectedType;
    };
    // In the date rows 43895 is the day 05/03/2020 and .75 is three quarters of a day, 18:00. A
    // date field keeps 43895, a time field 0.75. Currency counts ten-thousandths: 1.23456 rounds
    // to 1.2346, or 12346 units. Rounding 2.5 half to even gives 2, where rounding half up would
    // give 3.
    const Row rows[] = {
        {"text is cut at the size", ftString, 3, "abcdef", "abc", VarType::String},
        {"a memo is never cut", ftMemo, 3, "abcdef", "abcdef", VarType::String},
        {"a number becomes text", ftString, 10, 42, "42", VarType::String},
        {"text becomes a 16-bit integer", ftSmallint, 0, "15", Variant::FromInt16(15),
         VarType::Int16},
        {"a double rounds half to even", ftInteger, 0, 2.5, 2, VarType::Int32},
        {"blank text clears a number", ftInteger, 0, "", Variant::Null(), VarType::Null},
        {"Empty is stored as Null", ftString, 5, Variant(), Variant::Null(), VarType::Null},
        {"a date drops the time of day", ftDate, 0, Variant::FromDate(43895.75),
         Variant::FromDate(43895), VarType::Date},
        {"a time keeps only the time of day", ftTime, 0, Variant::FromDate(43895.75),
         Variant::FromDate(0.75), VarType::Date},
        {"text becomes a date-time", ftDateTime, 0, "05/03/2020 18:00", Variant::FromDate(43895.75),
         VarType::Date},
        {"text becomes a boolean", ftBoolean, 0, "true", true, VarType::Boolean},
        {"currency rounds to four decimals", ftCurrency, 0, 1.23456,
         Variant::FromCurrencyUnits(12346), VarType::Currency},
        {"a 32-bit integer widens to 64 bits", ftLargeint, 0, 7, Variant::FromInt64(7),
         VarType::Int64},
        {"text in a blob is UTF-8", ftBlob, 0, "ñ", Variant::FromBytes("\xC3\xB1"),
         VarType::ByteArray},
        {"fixed bytes are cut at the size", ftBytes, 2, Variant::FromBytes("abc"),
         Variant::FromBytes("ab"), VarType::ByteArray},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // The conversion is called directly, with no dataset open, so these rows pin the rule
        // itself; the tests further down see it at work through fields and parameters.
        const Variant stored = CoerceToFieldType(r.input, r.type, r.size);
        EXPECT_EQ(stored.type(), r.expectedType);
        EXPECT_TRUE(stored == r.expected) << VarToStr(stored).toStdString();
    }
}

TEST_F(DataSetTest, ValuesThatDoNotFitTheFieldRaiseConversionErrors) {
    struct Row {
        const char* name;
        TFieldType type;
        Variant input;
        ErrorKind kind;
    };
    // Two kinds of failure are told apart. A number outside the range is an overflow: 70000 is
    // above 32767, the top of a signed 16-bit integer, and -1 is below 0, the bottom of a byte.
    // Text that cannot be read as the field's type is a conversion error. Blank text is neither,
    // as it becomes Null.
    const Row rows[] = {
        {"70000 in a 16-bit field", ftSmallint, 70000, ErrorKind::VariantOverflow},
        {"-1 in a byte", ftByte, -1, ErrorKind::VariantOverflow},
        {"text that is no number", ftInteger, "doce", ErrorKind::VariantConversion},
        {"text that is no date", ftDate, "mañana", ErrorKind::VariantConversion},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // The result is dropped on purpose, because only the exception matters. The size 0 plays
        // no part in these number and date types.
        const auto e = errorOf([&] { CoerceToFieldType(r.input, r.type, 0); });
        ASSERT_TRUE(e);
        EXPECT_EQ(e->kind(), r.kind);
    }
}

TEST_F(DataSetTest, FieldGettersReadTheCurrentRecordAndNullAsZero) {
    TClientDataSet cds;
    cds.FieldDefs().Add(QStringLiteral("FEC"), ftDate);
    cds.FieldDefs().Add(QStringLiteral("HOR"), ftTime);
    cds.FieldDefs().Add(QStringLiteral("VAL"), ftFloat);
    cds.FieldDefs().Add(QStringLiteral("NUM"), ftInteger);
    cds.FieldDefs().Add(QStringLiteral("IND"), ftBoolean);
    cds.CreateDataSet();
    // The references are taken once, while the dataset has no records, and stay good through
    // Append and Post: a field reads whichever record is current at the time of the call. The name
    // "fec" finds FEC, so lookup ignores case.
    TField& fec = cds.FieldByName(QStringLiteral("fec"));
    TField& num = cds.FieldByName(QStringLiteral("NUM"));
    EXPECT_TRUE(fec.IsNull()) << "no current record";
    EXPECT_EQ(num.DisplayLabel(), QStringLiteral("NUM"));

    cds.Append();
    // A record just appended has Null in its fields, and the typed getters turn Null into the zero
    // of their type: 0, 0.0, false or empty text. IsNull is the way to tell a Null from a stored
    // zero.
    EXPECT_EQ(num.AsInteger(), 0);
    EXPECT_EQ(num.AsLargeInt(), 0);
    EXPECT_EQ(cds.FieldByName(QStringLiteral("VAL")).AsFloat(), 0.0);
    EXPECT_FALSE(cds.FieldByName(QStringLiteral("IND")).AsBoolean());
    EXPECT_EQ(fec.AsString(), QString());
    EXPECT_EQ(fec.AsDateTime(), 0.0);

    // Both fields get the same 43895.75 and each keeps its own part: the date field reads
    // 05/03/2020 and the time field 18:00:00. The other setters use a type that differs from the
    // field's, so 41.6 is rounded to 42 and the integer 1 becomes true.
    fec.SetAsDateTime(43895.75);
    cds.FieldByName(QStringLiteral("HOR")).SetAsDateTime(43895.75);
    cds.FieldByName(QStringLiteral("VAL")).SetAsString(QStringLiteral("1.5"));
    num.SetAsFloat(41.6);
    cds.FieldByName(QStringLiteral("IND")).SetAsInteger(1);
    cds.Post();

    EXPECT_EQ(fec.AsString(), QStringLiteral("05/03/2020"));
    EXPECT_EQ(cds.FieldByName(QStringLiteral("HOR")).AsString(), QStringLiteral("18:00:00"));
    EXPECT_EQ(cds.FieldByName(QStringLiteral("VAL")).AsString(), QStringLiteral("1.5"));
    EXPECT_EQ(num.AsString(), QStringLiteral("42"));
    EXPECT_EQ(num.AsLargeInt(), 42);
    EXPECT_TRUE(cds.FieldByName(QStringLiteral("IND")).AsBoolean());

    num.SetDisplayLabel(QStringLiteral("Número"));
    EXPECT_EQ(num.DisplayLabel(), QStringLiteral("Número"));
}

TEST_F(DataSetTest, WritingFieldsNeedsEditOrInsertStateAndWritableFields) {
    Countries c;
    TField& name = c.cds.FieldByName(QStringLiteral("nom_pais"));

    // Countries leaves the dataset browsing, so the write is refused before it reaches the record,
    // and the name still reads NINGUNO.
    const auto browse = errorOf([&] { name.SetAsString(QStringLiteral("X")); });
    ASSERT_TRUE(browse);
    EXPECT_EQ(browse->kind(), ErrorKind::DataSet);
    EXPECT_EQ(browse->message(),
              QStringLiteral("El conjunto de datos no está en modo de edición o inserción"));
    EXPECT_EQ(name.AsString(), QStringLiteral("NINGUNO"));

    name.SetReadOnly(true);
    // Edit comes first so that the refusal can be due only to the read-only flag; while browsing,
    // the state error would be raised instead. Clear counts as a write too.
    c.cds.Edit();
    const auto readOnly = errorOf([&] { name.Clear(); });
    ASSERT_TRUE(readOnly);
    EXPECT_EQ(readOnly->message(), QStringLiteral("El campo 'nom_pais' no se puede modificar"));
    c.cds.Cancel();

    name.SetReadOnly(false);
    // The appended record has both fields Null, yet just nom_pais is named, as the only required
    // one. Post fails before anything is stored and the state stays dsInsert, so the caller can
    // still fill the field in or cancel.
    name.SetRequired(true);
    c.cds.Append();
    const auto required = errorOf([&] { c.cds.Post(); });
    ASSERT_TRUE(required);
    EXPECT_EQ(required->kind(), ErrorKind::DataSet);
    EXPECT_EQ(required->message(), QStringLiteral("El campo 'nom_pais' debe tener un valor"));
    EXPECT_EQ(c.cds.State(), dsInsert);

    // The two lookups differ on a missing name: FieldByName raises, with the dataset's name in
    // front of the message, and FindField returns a null pointer that the caller must test.
    const auto notFound = errorOf([&] { c.cds.FieldByName(QStringLiteral("COD_X")); });
    ASSERT_TRUE(notFound);
    EXPECT_EQ(notFound->kind(), ErrorKind::General);
    EXPECT_EQ(notFound->message(), QStringLiteral("QryPais: Campo 'COD_X' no encontrado"));
    EXPECT_EQ(c.cds.FindField(QStringLiteral("COD_X")), nullptr);
}

TEST_F(DataSetTest, FieldsOfAClosedDatasetReadNullAndCannotBeWritten) {
    TClientDataSet cds;
    // A field can be created before the dataset is opened. It then has no record behind it, so it
    // reads as Null, and a write raises an error.
    TField& persistent = cds.CreateField(QStringLiteral("COD"), ftInteger);
    EXPECT_TRUE(persistent.IsNull());
    EXPECT_TRUE(errorOf([&] { persistent.SetAsInteger(1); }));
    // On a closed dataset the two questions are answered differently: RecordCount raises, while
    // IsEmpty just returns true. Code that may meet a closed dataset can ask only the second
    // without handling an error.
    const auto closed = errorOf([&] { cds.RecordCount(); });
    ASSERT_TRUE(closed);
    EXPECT_EQ(closed->kind(), ErrorKind::DataSet);
    EXPECT_TRUE(cds.IsEmpty());
}

// --------------------------------------------------------------------------- parameters

TEST_F(DataSetTest, ParametersByNameAndPosition) {
    TParams params;
    // The reference is kept while two more parameters are added and is compared by address below,
    // so adding a parameter must not move those already there. Code that holds a TParam& from
    // CreateParam depends on this.
    TParam& company = params.CreateParam(ftSmallint, QStringLiteral("PSM_COD_EMPR"), ptInput);
    params.CreateParam(ftInteger, QStringLiteral("PIN_RMT_IPRO"), ptInput);
    params.CreateParam(ftString, QStringLiteral("PST_COD_PROG"), ptInputOutput);

    EXPECT_EQ(params.Count(), 3);
    EXPECT_EQ(&params.ParamByName(QStringLiteral("psm_cod_empr")), &company);
    EXPECT_EQ(&params.Items(0), &company);
    EXPECT_EQ(params[2].ParamType(), ptInputOutput);
    EXPECT_TRUE(company.IsNull());
    EXPECT_TRUE(company.Value().isNull());
    EXPECT_EQ(params.FindParam(QStringLiteral("NADA")), nullptr);

    // With three parameters the valid positions are 0 to 2; -1 and 3 are the nearest ones outside
    // on either side. The message carries the index that was asked for.
    for (int index : {-1, 3}) {
        SCOPED_TRACE(index);
        const auto e = errorOf([&] { params.Items(index); });
        ASSERT_TRUE(e);
        EXPECT_EQ(e->kind(), ErrorKind::ListIndex);
        EXPECT_EQ(e->message(), QStringLiteral("Índice de lista fuera de límites (%1)").arg(index));
    }
    const auto missing = errorOf([&] { params.ParamByName(QStringLiteral("P_X")); });
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->message(), QStringLiteral("Parámetro 'P_X' no encontrado"));

    // The copy is taken while the first parameter is still Null. Setting company afterwards and
    // then clearing the source must leave the copy as it was, with three parameters and a Null in
    // the first. The fakes below rely on this when they keep the parameters they were sent.
    const TParams copy = params;
    company.SetAsSmallInt(5);
    EXPECT_TRUE(copy[0].IsNull()) << "a copy holds parameters of its own";
    params.Clear();
    EXPECT_EQ(params.Count(), 0);
    EXPECT_EQ(copy.Count(), 3);
}

TEST_F(DataSetTest, ParameterSettersSetTheDataType) {
    struct Row {
        const char* name;
        std::function<void(TParam&)> set;
        TFieldType type;
        VarType kind;
    };
    const Row rows[] = {
        {"AsString", [](TParam& p) { p.SetAsString(QStringLiteral("x")); }, ftString,
         VarType::String},
        {"AsSmallInt", [](TParam& p) { p.SetAsSmallInt(7); }, ftSmallint, VarType::Int16},
        {"AsInteger", [](TParam& p) { p.SetAsInteger(7); }, ftInteger, VarType::Int32},
        {"AsLargeInt", [](TParam& p) { p.SetAsLargeInt(7); }, ftLargeint, VarType::Int64},
        {"AsFloat", [](TParam& p) { p.SetAsFloat(1.5); }, ftFloat, VarType::Double},
        {"AsDate", [](TParam& p) { p.SetAsDate(43895.75); }, ftDate, VarType::Date},
        {"AsDateTime", [](TParam& p) { p.SetAsDateTime(43895.75); }, ftDateTime, VarType::Date},
        {"AsBoolean", [](TParam& p) { p.SetAsBoolean(true); }, ftBoolean, VarType::Boolean},
        {"Value on an unknown type takes the value's type",
         [](TParam& p) { p.SetValue(Variant::FromInt16(3)); }, ftSmallint, VarType::Int16},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // Each row starts from a new parameter of unknown type, so the type found afterwards can
        // only come from the setter under test and not from the row before.
        TParam p(QStringLiteral("P"), ftUnknown, ptInput);
        r.set(p);
        EXPECT_EQ(p.DataType(), r.type);
        EXPECT_EQ(p.Value().type(), r.kind);
        EXPECT_FALSE(p.IsNull());
    }

    // SetValue and the typed setters treat a declared type differently. SetValue converts to it:
    // the text 15 is held as an integer and the type stays ftInteger. SetAsDate replaces it: the
    // type becomes ftDate and 43895.75 is cut to 43895. Clear then drops the value but keeps
    // ftDate.
    TParam declared(QStringLiteral("P"), ftInteger, ptInput);
    declared.SetValue(QStringLiteral("15"));
    EXPECT_EQ(declared.DataType(), ftInteger) << "a declared type stays";
    EXPECT_EQ(declared.AsInteger(), 15);
    declared.SetAsDate(43895.75);
    EXPECT_EQ(declared.AsDateTime(), 43895.0) << "a date drops the time of day";
    declared.Clear();
    EXPECT_TRUE(declared.IsNull());
    EXPECT_EQ(declared.DataType(), ftDate);
    EXPECT_EQ(declared.AsInteger(), 0);
}

TEST_F(DataSetTest, PlaceholdersAreParsedOutOfSqlInOrder) {
    struct Row {
        const char* name;
        const char* sql;
        QStringList expected;
    };
    // Names come out spelled as at their first appearance, so :X followed by :x yields just X, and
    // the comparison also checks their order. A colon opens a name only when a name follows it
    // directly, and neither colon of :: does; hence "a::int" and ": y" give nothing.
    const Row rows[] = {
        {"in order of appearance", "SELECT * FROM T WHERE A = :P_A AND B = :p_b", {"P_A", "p_b"}},
        {"a repeated name counts once", "WHERE A = :X OR B = :x", {"X"}},
        {"text in quotes is skipped", "WHERE A = ':NO' AND T = '10:30' AND B = :SI", {"SI"}},
        {"a doubled quote stays inside the text", "WHERE a = 'it''s :NO' AND b=:B2", {"B2"}},
        {"a double colon is a cast", "SELECT a::int FROM t WHERE b = :B", {"B"}},
        {"quoted identifiers are skipped", "WHERE \"col:x\" = :Y", {"Y"}},
        {"comments are skipped", "-- :NOTA\nWHERE a = :A /* :OTRO */", {"A"}},
        {"a lone colon is text", "x = : y", {}},
        {"names next to punctuation", "VALUES (:P1,:P2)", {"P1", "P2"}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(ParseSqlParamNames(QString::fromUtf8(r.sql)), r.expected);
    }
}

// --------------------------------------------------------------------------- cursor

TEST_F(DataSetTest, NavigationMovesTheCursorAndSetsBofAndEof) {
    Countries c;
    struct Step {
        const char* name;
        // A pointer to member function lets one table drive the four moves. Each step starts where
        // the previous one left the cursor, so the rows cannot be reordered on their own.
        void (TDataSet::*move)();
        int recNo;
        bool bof;
        bool eof;
    };
    // Bof and Eof tell how the cursor got there, not only where it is. Last sets Eof on record 5,
    // but reaching the same record by Next from 4 does not; it takes one more Next, which cannot
    // move, to set it. This is what lets a loop up to Eof handle the last record before it stops.
    const Step steps[] = {
        {"First", &TDataSet::First, 1, true, false},
        {"Prior at the first", &TDataSet::Prior, 1, true, false},
        {"Next", &TDataSet::Next, 2, false, false},
        {"Last", &TDataSet::Last, 5, false, true},
        {"Prior", &TDataSet::Prior, 4, false, false},
        {"Next", &TDataSet::Next, 5, false, false},
        {"Next at the last", &TDataSet::Next, 5, false, true},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        (c.cds.*s.move)();
        EXPECT_EQ(c.cds.RecNo(), s.recNo);
        EXPECT_EQ(c.cds.Bof(), s.bof);
        EXPECT_EQ(c.cds.Eof(), s.eof);
    }
    EXPECT_EQ(c.cds.RecordCount(), 5);
    c.cds.SetRecNo(3);
    EXPECT_EQ(c.cds.FieldByName(QStringLiteral("nom_pais")).AsString(),
              QStringLiteral("SIN CODIGO"));
    // VisibleValue counts rows and columns from 0, whereas RecNo counts from 1: row 1, column 1 is
    // the name in the second record, Colombia.
    EXPECT_EQ(c.cds.VisibleValue(1, 1).toString(), QStringLiteral("Colombia"));
    EXPECT_EQ(c.cds.RecNo(), 3) << "random access leaves the cursor";

    // The dataset is emptied but stays open, so the moves are still allowed: each leaves RecNo at
    // 0 with Bof and Eof both true. Reading a field gives Null, but asking for row 0 directly
    // raises, since there is no such row.
    c.cds.EmptyDataSet();
    EXPECT_TRUE(c.cds.IsEmpty());
    for (auto move : {&TDataSet::First, &TDataSet::Next, &TDataSet::Last, &TDataSet::Prior}) {
        (c.cds.*move)();
        EXPECT_EQ(c.cds.RecNo(), 0);
        EXPECT_TRUE(c.cds.Bof());
        EXPECT_TRUE(c.cds.Eof());
    }
    EXPECT_TRUE(c.cds.FieldByName(QStringLiteral("nom_pais")).IsNull());
    EXPECT_TRUE(errorOf([&] { c.cds.VisibleValue(0, 0); }));

    // Once it is closed, the same First that did nothing on the empty dataset raises an error.
    c.cds.Close();
    const auto closed = errorOf([&] { c.cds.First(); });
    ASSERT_TRUE(closed);
    EXPECT_EQ(
        closed->message(),
        QStringLiteral("No se puede realizar esta operación en un conjunto de datos cerrado"));
}

TEST_F(DataSetTest, InsertAppendCancelAndDeleteKeepTheCursorOnARecord) {
    Countries c;
    c.cds.SetRecNo(2);
    // Insert opens the new record at the cursor's place, pushing Colombia from 2 to 3. Until it is
    // posted it shows in VisibleRecordCount (6) but not in RecordCount (5). Cancel takes it out
    // again and the cursor is back on Colombia.
    c.cds.Insert();
    EXPECT_EQ(c.cds.RecNo(), 2);
    EXPECT_EQ(c.cds.RecordCount(), 5) << "an insert counts once posted";
    EXPECT_EQ(c.cds.VisibleRecordCount(), 6);
    c.cds.Cancel();
    EXPECT_EQ(c.cds.FieldByName(QStringLiteral("nom_pais")).AsString(), QStringLiteral("Colombia"));

    c.cds.Insert();
    c.cds.FieldByName(QStringLiteral("nom_pais")).SetAsString(QStringLiteral("Aruba"));
    c.cds.Next(); // posts
    EXPECT_EQ(c.cds.State(), dsBrowse);
    EXPECT_EQ(c.names(),
              QStringLiteral("NINGUNO,Aruba,Colombia,SIN CODIGO,Estados Unidos,Venezuela"));

    // After a deletion the cursor takes the record that followed. Past the last one there is none,
    // so it falls back to the record before, Estados Unidos, and Eof is set to end a loop.
    // Deleting the first record brings Aruba under the cursor with Eof still false.
    c.cds.Last();
    c.cds.Delete();
    EXPECT_TRUE(c.cds.Eof()) << "deleting the last record";
    EXPECT_EQ(c.cds.FieldByName(QStringLiteral("nom_pais")).AsString(),
              QStringLiteral("Estados Unidos"));
    c.cds.First();
    c.cds.Delete();
    EXPECT_FALSE(c.cds.Eof());
    EXPECT_EQ(c.cds.FieldByName(QStringLiteral("nom_pais")).AsString(), QStringLiteral("Aruba"));

    int deleted = 0;
    // The loop has no Next because each Delete already brings the following record under the
    // cursor; a Next would skip one each time. Six records less the two deleted above leave 4
    // rounds, and the last Delete sets Eof.
    for (c.cds.First(); !c.cds.Eof(); ++deleted)
        c.cds.Delete();
    EXPECT_EQ(deleted, 4);
    EXPECT_TRUE(c.cds.IsEmpty());
    const auto empty = errorOf([&] { c.cds.Delete(); });
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->kind(), ErrorKind::DataSet);

    c.cds.Edit(); // an empty dataset starts an insert
    EXPECT_EQ(c.cds.State(), dsInsert);
    c.cds.Delete(); // cancels it
    EXPECT_EQ(c.cds.State(), dsBrowse);
    EXPECT_TRUE(c.cds.IsEmpty());
}

TEST_F(DataSetTest, LocateFindsExactOrPartialKeys) {
    TClientDataSet cds;
    cds.FieldDefs().Add(QStringLiteral("COD"), ftInteger);
    cds.FieldDefs().Add(QStringLiteral("NOM"), ftString, 20);
    cds.FieldDefs().Add(QStringLiteral("CIU"), ftString, 20);
    cds.CreateDataSet();
    const struct {
        int cod;
        const char* nom;
        const char* ciu;
    } people[] = {{1, "ANA", "Bogotá"}, {2, "ana maria", "Cali"}, {3, "LUIS", nullptr}};
    for (const auto& p : people) {
        cds.Append();
        cds.FieldByName(QStringLiteral("COD")).SetAsInteger(p.cod);
        cds.FieldByName(QStringLiteral("NOM")).SetAsString(QString::fromUtf8(p.nom));
        // LUIS has no city, and the field is left unwritten so that it stays Null; the search with
        // a Null key needs such a record.
        if (p.ciu)
            cds.FieldByName(QStringLiteral("CIU")).SetAsString(QString::fromUtf8(p.ciu));
        cds.Post();
    }

    struct Row {
        const char* name;
        const char* fields;
        Variant key;
        TLocateOptions options;
        int recNo; ///< 0: not found
    };
    // Several field names are split at ";", with blanks around them allowed, and their keys come
    // as an array in the same order. "ana" finds nothing by default: ANA differs in case and "ana
    // maria" is longer. Ignoring case it finds record 1, and with a partial key "ana m" finds
    // record 2 by its beginning.
    const Row rows[] = {
        {"an integer key", "COD", 2, 0, 2},
        {"a text key for an integer field", "cod", "3", 0, 3},
        {"text matches exactly by default", "NOM", "ana", 0, 0},
        {"ignoring case", "NOM", "ana", loCaseInsensitive, 1},
        {"a partial key", "NOM", "ana m", loPartialKey, 2},
        {"partial and ignoring case", "NOM", "ANA M", loPartialKey | loCaseInsensitive, 2},
        {"two fields", "COD;NOM", VarArrayOf({1, "ANA"}), 0, 1},
        {"a Null key matches a Null field", "NOM; CIU", VarArrayOf({"LUIS", Variant::Null()}), 0,
         3},
        {"no such key", "COD", 9, 0, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // Starting from record 2 each time shows two things: hits on record 1 prove that the
        // search also covers records before the cursor, and a miss must leave RecNo at 2. As some
        // hits end on 2 as well, the returned bool is checked on its own.
        cds.SetRecNo(2);
        const bool found = cds.Locate(QString::fromUtf8(r.fields), r.key, r.options);
        EXPECT_EQ(found, r.recNo != 0);
        EXPECT_EQ(cds.RecNo(), found ? r.recNo : 2) << "not found leaves the cursor";
    }
    // This dataset was given no name, so the message has no prefix like the "QryPais: " seen for
    // Countries.
    const auto unknown = errorOf([&] { cds.Locate(QStringLiteral("XX"), 1); });
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->message(), QStringLiteral("Campo 'XX' no encontrado"));
}

// --------------------------------------------------------------------------- local filter

TEST_F(DataSetTest, LocalFilterShowsOnlyTheRecordsThatPass) {
    struct Row {
        const char* filter;
        const char* expected;
    };
    // A comparison with a Null field is plainly false, not unknown as in SQL. So SIN CODIGO is
    // missing from "cod_pais <> 57", yet appears under "NOT (cod_pais > 0)", where the false is
    // turned into true. For texts, 'Venezuela' sorts after 'V' because it is longer, so "< 'V'"
    // leaves it out. A blank filter lets each record through, Nulls included.
    const Row rows[] = {
        {"cod_pais > 0", "Colombia,Estados Unidos,Venezuela"},
        {"COD_PAIS = 57", "Colombia"},
        {"cod_pais <> 57", "NINGUNO,Estados Unidos,Venezuela"},
        {"NOT (cod_pais > 0)", "NINGUNO,SIN CODIGO"},
        {"cod_pais IS NULL", "SIN CODIGO"},
        {"cod_pais is not null and cod_pais <= 1", "NINGUNO,Estados Unidos"},
        {"nom_pais = 'Colombia' OR nom_pais = 'Venezuela'", "Colombia,Venezuela"},
        {"nom_pais >= 'E' AND nom_pais < 'V'", "NINGUNO,SIN CODIGO,Estados Unidos"},
        {"(cod_pais = 1 or cod_pais = 58) and not nom_pais = 'Venezuela'", "Estados Unidos"},
        {"cod_pais > '50'", "Colombia,Venezuela"},
        {"cod_pais >= -1.5", "NINGUNO,Colombia,Estados Unidos,Venezuela"},
        {"[cod_pais] = 57", "Colombia"},
        {"nom_pais = 'O''Hara'", ""},
        {"   ", "NINGUNO,Colombia,SIN CODIGO,Estados Unidos,Venezuela"},
    };
    Countries c;
    // Filtering is switched on once, before there is a filter text; from then on each SetFilter
    // takes effect at once, with no reopening.
    c.cds.SetFiltered(true);
    for (const Row& r : rows) {
        SCOPED_TRACE(r.filter);
        c.cds.SetFilter(QString::fromUtf8(r.filter));
        EXPECT_EQ(c.names(), QString::fromUtf8(r.expected));
        // The expected count is the number of commas plus one. An empty list needs its own case,
        // since the sum would give 1 where no record passed.
        EXPECT_EQ(c.cds.RecordCount(), c.names().isEmpty() ? 0 : c.names().count(',') + 1);
    }

    c.cds.SetFilter(QStringLiteral("nom_pais = 'COLOMBIA'"));
    EXPECT_EQ(c.names(), QString());
    // Changing the options alone applies the filter again: the same text that matched nothing now
    // finds Colombia.
    c.cds.SetFilterOptions(foCaseInsensitive);
    EXPECT_EQ(c.names(), QStringLiteral("Colombia"));
    c.cds.SetFiltered(false);
    EXPECT_EQ(c.cds.RecordCount(), 5);
}

TEST_F(DataSetTest, FilterAppliesToEditsAndLocate) {
    Countries c;
    c.cds.SetFilter(QStringLiteral("cod_pais > 0"));
    c.cds.SetFiltered(true);
    EXPECT_FALSE(c.cds.Locate(QStringLiteral("cod_pais"), 0)) << "hidden rows are not found";
    // The record must be found before Edit, which works on the current one. Setting its code to 0
    // makes it fail "cod_pais > 0", so it leaves the view when posted.
    ASSERT_TRUE(c.cds.Locate(QStringLiteral("cod_pais"), 57));

    c.cds.Edit();
    c.cds.FieldByName(QStringLiteral("cod_pais")).SetAsInteger(0);
    c.cds.Post();
    EXPECT_EQ(c.names(), QStringLiteral("Estados Unidos,Venezuela")) << "a posted row drops out";

    c.cds.Append();
    c.cds.FieldByName(QStringLiteral("cod_pais")).SetAsInteger(34);
    c.cds.FieldByName(QStringLiteral("nom_pais")).SetAsString(QStringLiteral("España"));
    c.cds.Post();
    EXPECT_EQ(c.names(), QStringLiteral("Estados Unidos,Venezuela,España"));
    c.cds.SetFiltered(false);
    // The filter only hides: the five original records, among them Colombia with its code now 0,
    // and the added España make 6.
    EXPECT_EQ(c.cds.RecordCount(), 6);
}

TEST_F(DataSetTest, MalformedFiltersRaiseAClearErrorAndLeaveTheFilter) {
    const char* const malformed[] = {
        "cod_pais >",      "cod_pais 5",       "(cod_pais > 0",    "cod_pais > 0)",
        "cod_pais = 'abc", "cod_pais > 0 AND", "cod_pais IS 5",    "= 5",
        "cod_pais # 5",    "[cod_pais = 1",    "cod_pais > 12abc", "NOT",
    };
    // One dataset serves all the malformed texts, with a valid filter already in force. SetFilter
    // has to parse the new text before it replaces the old one, so after each failure the old text
    // is still there and still shows three records: 57, 1 and 58.
    Countries c;
    c.cds.SetFilter(QStringLiteral("cod_pais > 0"));
    c.cds.SetFiltered(true);
    for (const char* text : malformed) {
        SCOPED_TRACE(text);
        const auto e = errorOf([&] { c.cds.SetFilter(QString::fromUtf8(text)); });
        ASSERT_TRUE(e);
        EXPECT_EQ(e->kind(), ErrorKind::DataSet);
        EXPECT_TRUE(e->message().startsWith(QStringLiteral("Expresión de filtro no válida: ")))
            << e->what();
        EXPECT_EQ(c.cds.Filter(), QStringLiteral("cod_pais > 0"));
        EXPECT_EQ(c.cds.RecordCount(), 3);
    }
}

TEST_F(DataSetTest, FiltersThatDoNotFitTheFieldsFailWhenTheyAreApplied) {
    Countries c;
    c.cds.SetFilter(QStringLiteral("cod_x > 0")); // not filtered yet: only the syntax counts
    // The field names are looked up when the filter is applied, which happens here. As that fails,
    // Filtered stays false rather than leaving the dataset switched on with a filter it cannot
    // use.
    const auto unknown = errorOf([&] { c.cds.SetFiltered(true); });
    ASSERT_TRUE(unknown);
    EXPECT_NE(unknown->message().indexOf(QStringLiteral("cod_x")), -1);
    EXPECT_FALSE(c.cds.Filtered());

    c.cds.SetFilter(QStringLiteral("cod_pais > 0"));
    c.cds.SetFiltered(true);
    // Both texts parse, but filtering is on, so they are matched to the fields at once. The first
    // compares a number field with text that is no number, and the second names a missing field.
    // The earlier filter goes on showing 3 records.
    EXPECT_TRUE(errorOf([&] { c.cds.SetFilter(QStringLiteral("cod_pais > 'abc'")); }));
    EXPECT_TRUE(errorOf([&] { c.cds.SetFilter(QStringLiteral("nadie = 1")); }));
    EXPECT_EQ(c.cds.RecordCount(), 3);

    // While the dataset is closed there are no fields to check against, so both setters succeed
    // even though cod_x will not exist. The mismatch comes out when CreateDataSet applies the
    // filter, and the dataset stays closed.
    TClientDataSet other;
    other.SetFilter(QStringLiteral("cod_x > 0"));
    other.SetFiltered(true);
    other.FieldDefs().Add(QStringLiteral("cod_pais"), ftSmallint);
    EXPECT_TRUE(errorOf([&] { other.CreateDataSet(); }));
    EXPECT_FALSE(other.Active());
}

// --------------------------------------------------------------------------- observers

TEST_F(DataSetTest, StateObserversHearEveryChangeOfState) {
    TClientDataSet cds;
    cds.FieldDefs().Add(QStringLiteral("N"), ftInteger);
    std::vector<TDataSetState> seen;
    QString label;
    // The observer is called after the change, so State and Active already give the new situation:
    // the label reads "abierto" as soon as the dataset is created. The returned id is what
    // RemoveObserver needs later.
    const int id = cds.AddStateObserver([&](TDataSet& d) {
        seen.push_back(d.State());
        label = d.Active() ? QStringLiteral("abierto") : QStringLiteral("cerrado");
    });
    int dataChanges = 0;
    cds.AddDataObserver([&](TDataSet&) { ++dataChanges; });

    cds.CreateDataSet();
    EXPECT_EQ(label, QStringLiteral("abierto"));
    cds.Append();
    cds.FieldByName(QStringLiteral("N")).SetAsInteger(1);
    cds.Post();
    cds.Edit();
    cds.Edit(); // already editing: no change
    cds.Cancel();
    cds.Edit();
    cds.First(); // posts
    cds.Close();
    EXPECT_EQ(label, QStringLiteral("cerrado"));
    // Matched to the calls: create gives dsBrowse, Append dsInsert, Post dsBrowse, Edit dsEdit,
    // the second Edit nothing, Cancel dsBrowse, Edit dsEdit, First dsBrowse through its implicit
    // Post, and Close dsInactive.
    const std::vector<TDataSetState> expected = {dsBrowse, dsInsert, dsBrowse, dsEdit,
                                                 dsBrowse, dsEdit,   dsBrowse, dsInactive};
    EXPECT_EQ(seen, expected);
    // Only a lower bound is set, so the exact number of data notifications may change without
    // breaking this test; the sequence of states is fixed exactly.
    EXPECT_GE(dataChanges, 5);

    cds.RemoveObserver(id);
    cds.CreateDataSet();
    EXPECT_EQ(seen.size(), expected.size());
}

// --------------------------------------------------------------------------- change log

TEST_F(DataSetTest, ChangeLogRecordsEveryPostedChangeUntilMerged) {
    Countries c;
    // The steps go through the base class, so the change log is tested as part of TDataSet and not
    // as something of TClientDataSet alone.
    TDataSet& d = c.cds;
    struct Step {
        const char* name;
        std::function<void()> action;
        int changeCount;
    };
    // The steps build on one another and the counts are running totals: a posted insert, edit or
    // delete adds one, a cancelled one adds none. After "edit and post" the cursor stays on
    // NINGUNO, which the next two steps edit, cancel and delete.
    const Step steps[] = {
        {"append and post",
         [&] {
             d.Append();
             d.FieldByName(QStringLiteral("nom_pais")).SetAsString(QStringLiteral("Perú"));
             d.Post();
         },
         1},
        {"append and cancel",
         [&] {
             d.Append();
             d.Cancel();
         },
         1},
        {"edit and post",
         [&] {
             d.First();
             d.Edit();
             d.FieldByName(QStringLiteral("cod_pais")).SetAsInteger(99);
             d.Post();
         },
         2},
        {"edit and cancel",
         [&] {
             d.Edit();
             d.FieldByName(QStringLiteral("cod_pais")).SetAsInteger(100);
             d.Cancel();
         },
         2},
        {"delete", [&] { d.Delete(); }, 3},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        s.action();
        EXPECT_EQ(d.ChangeCount(), s.changeCount);
    }

    // Entries are in the order of posting, and values are indexed by field: 0 is cod_pais, 1 is
    // nom_pais. Changing a record and then deleting it leaves two entries, not one. The deletion
    // holds 99, the last posted code, and neither the first 0 nor the cancelled 100.
    const auto& log = d.ChangeLog();
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0].UpdateKind, ukInsert);
    EXPECT_EQ(log[0].NewValues[1].toString(), QStringLiteral("Perú"));
    EXPECT_TRUE(log[0].OldValues.empty());
    EXPECT_EQ(log[1].UpdateKind, ukModify);
    EXPECT_EQ(log[1].OldValues[0].toInt(), 0);
    EXPECT_EQ(log[1].NewValues[0].toInt(), 99);
    EXPECT_EQ(log[2].UpdateKind, ukDelete);
    EXPECT_EQ(log[2].OldValues[0].toInt(), 99) << "the record as posted";
    EXPECT_EQ(c.names(), QStringLiteral("Colombia,SIN CODIGO,Estados Unidos,Venezuela,Perú"));

    // CancelUpdates undoes the logged changes: Perú goes, and NINGUNO returns to its first place
    // with code 0.
    d.CancelUpdates();
    EXPECT_EQ(d.ChangeCount(), 0);
    EXPECT_EQ(c.names(), QStringLiteral("NINGUNO,Colombia,SIN CODIGO,Estados Unidos,Venezuela"));
    d.First();
    EXPECT_EQ(d.FieldByName(QStringLiteral("cod_pais")).AsInteger(), 0);

    // MergeChangeLog empties the log as well, but accepts the changes instead of undoing them, so
    // the deleted record stays out and 4 remain.
    d.Delete();
    d.MergeChangeLog();
    EXPECT_EQ(d.ChangeCount(), 0);
    EXPECT_EQ(d.RecordCount(), 4) << "merging keeps the data";
}

// --------------------------------------------------------------------------- provider kind

class FakeProvider : public IProviderConnection {
  public:
    // Notes the request and answers with a copy of the prepared packet, so a dataset opened again
    // gets the same rows. The parameters are copied too, which keeps them as they were at the time
    // of the call.
    TDataPacket OpenProvider(const QString& providerName, const QString& commandText,
                             const TParams& params) override {
        ++calls;
        provider = providerName;
        command = commandText;
        sent = params;
        return packet;
    }

    TDataPacket packet;
    QString provider;
    QString command;
    TParams sent;
    int calls = 0;
};

// Builds a packet of one record with three columns. Values in a row are matched to the definitions
// by position, so both lists must keep the same order.
TDataPacket registryPacket() {
    TDataPacket p;
    p.FieldDefs.Add(QStringLiteral("COD_EMPL"), ftFloat);
    p.FieldDefs.Add(QStringLiteral("NOM_EMPL"), ftString, 60);
    p.FieldDefs.Add(QStringLiteral("NUM_RGPR"), ftInteger);
    p.Rows.push_back({Variant(1234.0), Variant(" ANA "), Variant(200)});
    return p;
}

TEST_F(DataSetTest, ProviderDatasetSendsItsParametersInOrder) {
    FakeProvider server;
    server.packet = registryPacket();
    TClientDataSet cds;
    cds.SetName(QStringLiteral("FCdsGnRgpro"));
    cds.SetProviderName(QStringLiteral("DtsPGnRgpro"));
    cds.SetCommandText(QStringLiteral("select * from gn_rgpro\n"));
    cds.Params().CreateParam(ftSmallint, QStringLiteral("PSM_COD_EMPR"), ptInput).SetAsSmallInt(1);
    cds.Params().CreateParam(ftInteger, QStringLiteral("PIN_RMT_IPRO"), ptInput).SetAsInteger(77);
    // This parameter is left without a value on purpose: it must still be sent, as a Null in third
    // place, because leaving it out would change the number of parameters the provider receives.
    cds.Params().CreateParam(ftString, QStringLiteral("PST_COD_PROG"), ptInput);

    // The provider name and command are already set, so the missing connection is the only thing
    // that stops the opening. The dataset stays closed and can be opened once a connection is
    // given.
    const auto noConnection = errorOf([&] { cds.Open(); });
    ASSERT_TRUE(noConnection);
    EXPECT_EQ(noConnection->kind(), ErrorKind::DataSet);
    EXPECT_EQ(noConnection->message(),
              QStringLiteral("FCdsGnRgpro: No hay conexión con el servidor de aplicaciones"));
    EXPECT_FALSE(cds.Active());

    cds.SetConnection(&server);
    cds.Open();
    EXPECT_EQ(server.provider, QStringLiteral("DtsPGnRgpro"));
    EXPECT_EQ(server.command, QStringLiteral("select * from gn_rgpro\n"));
    ASSERT_EQ(server.sent.Count(), 3);
    EXPECT_EQ(server.sent[0].Name(), QStringLiteral("PSM_COD_EMPR"));
    EXPECT_EQ(server.sent[1].AsInteger(), 77);
    EXPECT_TRUE(server.sent[2].IsNull());
    // The column is a floating-point number, but a whole value reads without decimals: 1234.0
    // gives "1234".
    EXPECT_EQ(cds.FieldByName(QStringLiteral("COD_EMPL")).AsString(), QStringLiteral("1234"));
    EXPECT_EQ(cds.FieldByName(QStringLiteral("NOM_EMPL")).AsString().trimmed(),
              QStringLiteral("ANA"));

    cds.Open(); // already open: no new request
    cds.Close();
    EXPECT_EQ(cds.FindField(QStringLiteral("COD_EMPL")), nullptr) << "dynamic fields go";
    cds.Open();
    // Of the three calls to Open, the one on the open dataset asks for nothing, so the provider
    // counts 2: the first opening and the one after Close. That second one also brings back the
    // fields that Close had removed.
    EXPECT_EQ(server.calls, 2);

    TClientDataSet memoryOnly;
    const auto noProvider = errorOf([&] { memoryOnly.Open(); });
    ASSERT_TRUE(noProvider);
    EXPECT_EQ(noProvider->message(),
              QStringLiteral("Falta el proveedor de datos o el paquete de datos"));
}

TEST_F(DataSetTest, PersistentFieldsKeepOnlyTheirColumns) {
    FakeProvider server;
    server.packet = registryPacket();
    TClientDataSet cds;
    cds.SetProviderName(QStringLiteral("DtsPGnRgpro"));
    cds.SetConnection(&server);
    // Creating fields before opening limits the dataset to them: the packet brings three columns
    // and two are kept. Columns are matched by name without regard to case, and the field's own
    // type wins, so the packet's 32-bit 200 is stored as Int16 in NUM_RGPR.
    TField& name = cds.CreateField(QStringLiteral("nom_empl"), ftString);
    TField& total = cds.CreateField(QStringLiteral("NUM_RGPR"), ftSmallint);
    name.SetDisplayLabel(QStringLiteral("Empleado"));

    cds.Open();
    EXPECT_EQ(cds.FieldCount(), 2);
    EXPECT_EQ(name.Size(), 60) << "the size comes from the data";
    EXPECT_EQ(total.Value().type(), VarType::Int16);
    EXPECT_EQ(total.AsInteger(), 200);
    EXPECT_EQ(cds.FindField(QStringLiteral("COD_EMPL")), nullptr);
    cds.Close();
    EXPECT_EQ(&cds.FieldByName(QStringLiteral("NOM_EMPL")), &name) << "persistent fields stay";
    EXPECT_EQ(name.DisplayLabel(), QStringLiteral("Empleado"));

    // A field created for a column that the packet lacks makes the opening fail, and the dataset
    // is left closed instead of showing a field with no data.
    cds.CreateField(QStringLiteral("DES_RGPR"), ftString, 80);
    const auto missing = errorOf([&] { cds.Open(); });
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->message(), QStringLiteral("Campo 'DES_RGPR' no encontrado"));
    EXPECT_FALSE(cds.Active());
}

// Texts are cut at the field's size on opening, whether or not the others fit.
TEST_F(DataSetTest, OpeningCutsTextsLongerThanTheirField) {
    // The first round has only texts that fit in 3 characters, the second has one that does not;
    // both must give String values, although the packet brings them as OleStr.
    for (const bool oneLonger : {false, true}) {
        SCOPED_TRACE(oneLonger);
        FakeProvider server;
        server.packet.FieldDefs.Add(QStringLiteral("COD"), ftString, 3);
        // "ñañ" is exactly 3 characters but takes 5 bytes in UTF-8, so it would be cut if the size
        // were counted in bytes.
        server.packet.Rows.push_back({Variant::FromOleStr(QStringLiteral("ñañ"))});
        server.packet.Rows.push_back({Variant::Null()});
        server.packet.Rows.push_back(
            {Variant::FromOleStr(oneLonger ? QStringLiteral("abcdef") : QStringLiteral("ab"))});
        TClientDataSet cds;
        cds.SetProviderName(QStringLiteral("DtsPCod"));
        cds.SetConnection(&server);
        cds.Open();
        QStringList seen;
        for (cds.First(); !cds.Eof(); cds.Next()) {
            const Variant value = cds.FieldByName(QStringLiteral("COD")).Value();
            EXPECT_TRUE(value.isNull() || value.type() == VarType::String);
            seen << VarToStr(value);
        }
        EXPECT_EQ(seen.join(QLatin1Char(',')),
                  oneLonger ? QStringLiteral("ñañ,,abc") : QStringLiteral("ñañ,,ab"));
    }
}

TEST_F(DataSetTest, ProviderFilterIsAppliedOnOpening) {
    FakeProvider server;
    server.packet.FieldDefs.Add(QStringLiteral("cod_pais"), ftSmallint);
    server.packet.FieldDefs.Add(QStringLiteral("nom_pais"), ftString, 40);
    server.packet.Rows = {{Variant::FromInt16(0), Variant("NINGUNO")},
                          {Variant::FromInt16(57), Variant("Colombia")},
                          {Variant::Null(), Variant("SIN CODIGO")}};
    TClientDataSet cds;
    cds.SetProviderName(QStringLiteral("DtsPTemporal"));
    cds.SetCommandText(QStringLiteral("select * from gn_paise\n"));
    cds.SetConnection(&server);
    // The filter is set while there are no fields yet, so it is matched to them only when Open
    // brings the packet. Of the codes 0, 57 and Null, just 57 passes, and the cursor starts on
    // that record.
    cds.SetFilter(QStringLiteral("cod_pais > 0"));
    cds.SetFiltered(true);
    cds.Open();
    EXPECT_EQ(cds.RecordCount(), 1);
    EXPECT_EQ(cds.FieldByName(QStringLiteral("nom_pais")).AsString(), QStringLiteral("Colombia"));
}

// --------------------------------------------------------------------------- query kind

class FakeDatabase : public IQueryConnection {
  public:
    QString DriverID() const override { return QStringLiteral("SQLITE"); }

    TDataPacket OpenQuery(const QString& sql, const TParams& params) override {
        lastSql = sql;
        sent = params;
        return packet;
    }

    // The fixed 3 is the number of affected rows that the query must later report through
    // RowsAffected.
    int ExecSQL(const QString& sql, TParams& params) override {
        lastSql = sql;
        sent = params;
        return 3;
    }

    // The change is noted before the possible failure, so applied counts attempts, including the
    // one that throws. A change is refused when its last new value equals failingText; in
    // CachedLog that is TXT_ERRO. The test for empty comes first because back() needs at least one
    // element.
    void ApplyUpdate(const TCustomQuery&, const TChangeLogEntry& change) override {
        applied.push_back(change.UpdateKind);
        if (!change.NewValues.empty() && VarToStr(change.NewValues.back()) == failingText)
            throw Exception(QStringLiteral("violación de clave"), ErrorKind::Database);
    }

    TDataPacket packet;
    QString lastSql;
    TParams sent;
    std::vector<TUpdateKind> applied;
    QString failingText = QStringLiteral("falla");
};

TEST_F(DataSetTest, QueryParsesParametersFromItsStatementAndKeepsTheirValues) {
    FakeDatabase db;
    TCustomQuery qry;
    qry.SetName(QStringLiteral("QryGnDlogeCount"));
    qry.SetConnection(&db);
    // Setting the statement parses it at once, so the parameters exist before the query is opened
    // and can be given values. They come out as input parameters in order of appearance.
    qry.SetSQL({QStringLiteral("SELECT COUNT(COD_EMPR) AS CONTEO"), QStringLiteral("FROM GN_DLOGE"),
                QStringLiteral("WHERE COD_EMPR = :PSM_COD_EMPR"),
                QStringLiteral("  AND RMT_LOGP = :PIN_RMT_LOGP")});
    ASSERT_EQ(qry.Params().Count(), 2);
    EXPECT_EQ(qry.Params()[1].Name(), QStringLiteral("PIN_RMT_LOGP"));
    EXPECT_EQ(qry.Params()[0].ParamType(), ptInput);
    qry.Params().ParamByName(QStringLiteral("PSM_COD_EMPR")).SetAsSmallInt(3);

    // Adding a line parses the whole statement again. Parameters are carried over by name, so
    // PSM_COD_EMPR keeps both its value 3 and the type ftSmallint that the setter gave it, and
    // only PIN_RMT_THRD is new.
    qry.AddSQL(QStringLiteral("  AND RMT_THRD = :PIN_RMT_THRD"));
    ASSERT_EQ(qry.Params().Count(), 3);
    EXPECT_EQ(qry.Params()[0].AsInteger(), 3) << "a parameter that stays keeps its value";
    EXPECT_EQ(qry.Params()[0].DataType(), ftSmallint);
    EXPECT_EQ(qry.SQLText(), QStringLiteral("SELECT COUNT(COD_EMPR) AS CONTEO\nFROM GN_DLOGE\n"
                                            "WHERE COD_EMPR = :PSM_COD_EMPR\n"
                                            "  AND RMT_LOGP = :PIN_RMT_LOGP\n"
                                            "  AND RMT_THRD = :PIN_RMT_THRD\n"));

    db.packet.FieldDefs.Add(QStringLiteral("CONTEO"), ftInteger);
    db.packet.Rows = {{Variant(4)}};
    qry.Open();
    // The statement reaches the connection with its :NAME placeholders still in it; the values
    // travel apart, in the parameters.
    EXPECT_EQ(db.lastSql, qry.SQLText());
    EXPECT_EQ(db.sent[0].AsInteger(), 3);
    EXPECT_EQ(qry.FieldByName(QStringLiteral("CONTEO")).AsInteger(), 4);
    qry.AddSQL(QString());
    EXPECT_FALSE(qry.Active()) << "changing the statement closes the query";

    // RowsAffected is -1 until a statement has been run with ExecSQL; the earlier Open did not
    // change it. A statement without placeholders leaves no parameters behind.
    EXPECT_EQ(qry.RowsAffected(), -1);
    qry.SetSQL({QStringLiteral("SET NOCOUNT OFF")});
    EXPECT_EQ(qry.Params().Count(), 0);
    qry.ExecSQL();
    EXPECT_EQ(qry.RowsAffected(), 3);

    TCustomQuery unbound;
    unbound.SetName(QStringLiteral("QryGnProgr"));
    const auto e = errorOf([&] { unbound.ExecSQL(); });
    ASSERT_TRUE(e);
    EXPECT_EQ(e->message(), QStringLiteral("QryGnProgr: No hay conexión con la base de datos"));
}

/// The cached log query: an empty statement result whose RMT_ERRO the server numbers.
struct CachedLog {
    FakeDatabase db;
    TCustomQuery qry;
    TField* rmtErro = nullptr;

    // Sets up the query without opening it, so a test can still change flags or modes first. The
    // condition 1 = 0 matches no record: the query serves only to add new ones. RMT_ERRO is
    // read-only and required at once, which works because the dataset numbers it itself.
    CachedLog() {
        qry.SetConnection(&db);
        qry.SetCachedUpdates(true);
        qry.SetSQL({QStringLiteral("SELECT RMT_ERRO, TXT_ERRO"), QStringLiteral("FROM GN_DLOGE"),
                    QStringLiteral("WHERE 1 = 0")});
        rmtErro = &qry.CreateField(QStringLiteral("RMT_ERRO"), ftAutoInc);
        rmtErro->SetReadOnly(true);
        rmtErro->SetRequired(true);
        // The flags are replaced as a whole, so leaving pfInUpdate out is what removes it; the
        // test below checks that it is gone.
        rmtErro->SetProviderFlags(pfInWhere | pfInKey);
        qry.CreateField(QStringLiteral("TXT_ERRO"), ftMemo);
        db.packet.FieldDefs.Add(QStringLiteral("RMT_ERRO"), ftInteger);
        db.packet.FieldDefs.Add(QStringLiteral("TXT_ERRO"), ftMemo);
    }

    // Opens the query at the first call and then keeps using it, so the records of several calls
    // pile up in the same dataset. An error from Post reaches the caller with the record still
    // being inserted.
    void write(const QString& text) {
        if (!qry.Active())
            qry.Open();
        qry.Append();
        qry.FieldByName(QStringLiteral("TXT_ERRO")).SetAsString(text);
        qry.Post();
    }
};

TEST_F(DataSetTest, CachedUpdatesAreAppliedAndKeptUntilCommitted) {
    CachedLog log;
    for (const char* text : {"uno", "falla", "tres"})
        log.write(QString::fromUtf8(text));
    EXPECT_EQ(log.qry.ChangeCount(), 3);
    EXPECT_EQ(log.rmtErro->AsInteger(), 3) << "numbered from seed 1, step 1";
    EXPECT_FALSE(log.rmtErro->HasProviderFlag(pfInUpdate));
    // Edit is needed before the write is tried, so that the refusal comes from the read-only field
    // and not from the browsing state.
    log.qry.Edit();
    EXPECT_TRUE(errorOf([&] { log.rmtErro->SetAsInteger(9); }));
    log.qry.Cancel();

    // ApplyUpdates returns the number of changes that failed, and its argument is how many
    // failures are tolerated, with -1 for no limit. Here "falla" fails but "tres" is still tried:
    // 3 attempts, 1 failure.
    EXPECT_EQ(log.qry.ApplyUpdates(-1), 1);
    EXPECT_EQ(log.db.applied.size(), 3u) << "no limit on failed rows";
    EXPECT_EQ(log.qry.ChangeCount(), 3) << "a failed apply keeps every row";
    log.db.applied.clear();
    // With a limit of 0 the first failure ends the run: "uno" passes, "falla" makes 1, which is
    // more than 0, and "tres" is not tried. The list was cleared before, so the 2 attempts are
    // those of this run, which starts again from the first change.
    EXPECT_EQ(log.qry.ApplyUpdates(0), 1);
    EXPECT_EQ(log.db.applied.size(), 2u) << "stops once more than 0 failed";

    log.db.failingText = QStringLiteral("nadie");
    // No record matches the new failing text, so no change fails. CommitUpdates then empties the
    // log while the three records stay in the dataset; calling it after a failed run would drop
    // changes not yet written.
    EXPECT_EQ(log.qry.ApplyUpdates(-1), 0);
    log.qry.CommitUpdates();
    EXPECT_EQ(log.qry.ChangeCount(), 0);
    EXPECT_EQ(log.qry.RecordCount(), 3);
}

TEST_F(DataSetTest, AWritableAutoIncrementFieldIsLeftToTheProgram) {
    CachedLog log;
    // Both settings change before the query opens. With arNone the dataset no longer numbers the
    // field, so an appended record has it Null, and since the field is still required, Post
    // refuses it.
    log.rmtErro->SetAutoGenerateValue(arNone);
    log.rmtErro->SetReadOnly(false);
    log.qry.Open();
    log.qry.Append();
    EXPECT_TRUE(log.rmtErro->IsNull());
    const auto required = errorOf([&] { log.qry.Post(); });
    ASSERT_TRUE(required);
    // The failed Post left the record being inserted, so the value can simply be supplied now.
    // Zero is a value and not a Null, which is enough for a required field.
    log.rmtErro->SetAsInteger(0);
    log.qry.Post();
    EXPECT_EQ(log.qry.ChangeCount(), 1);
}

TEST_F(DataSetTest, WithoutCachedUpdatesChangesAreWrittenThrough) {
    CachedLog log;
    // Must come before write, which opens the query. Each Post now hands its change to ApplyUpdate
    // at once, and nothing is left waiting in the log.
    log.qry.SetCachedUpdates(false);
    log.write(QStringLiteral("uno"));
    EXPECT_EQ(log.qry.ChangeCount(), 0);
    ASSERT_EQ(log.db.applied.size(), 1u);
    EXPECT_EQ(log.db.applied[0], ukInsert);

    log.qry.Append();
    log.qry.FieldByName(QStringLiteral("TXT_ERRO")).SetAsString(QStringLiteral("falla"));
    EXPECT_TRUE(errorOf([&] { log.qry.Post(); }));
    EXPECT_EQ(log.qry.State(), dsInsert) << "a failed write leaves the record being inserted";
    // Cancel drops the refused record and the cursor is back on "uno", so the Delete removes that
    // one. It is written through like the insert, which makes ukDelete the last change the
    // database saw.
    log.qry.Cancel();
    log.qry.Delete();
    EXPECT_EQ(log.db.applied.back(), ukDelete);
    EXPECT_TRUE(log.qry.IsEmpty());
}

} // namespace
