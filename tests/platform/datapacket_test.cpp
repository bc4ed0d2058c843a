/*
 * Checks that a data packet, the XML text that carries field definitions and rows, can be written
 * and read back without loss. The tests start from a TDataPacket, a TClientDataSet or a packet
 * text made by packetWith, pass it through the writer or the reader, and compare types and sizes
 * as well as values. Bad packets are loaded one after another into a dataset that already holds a
 * record, which shows that a failed load leaves the old data in place. The fixture holds neutral
 * format settings while a test runs.
 */
#include "platform/clientdataset.h"
#include "platform/datapacket.h"
#include "platform/datetime.h"
#include "platform/error.h"
#include "platform/formatsettings.h"

#include <gtest/gtest.h>
#include <optional>

// GoogleTest finds PrintTo by argument-dependent lookup, so it has to stand in the global
// namespace, where QString is declared; inside the unnamed namespace below it would not be found.
// It makes a failed comparison print quoted text. If another file of the same program defines this
// inline function too, both bodies must stay identical.
inline void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}

using namespace qv;

namespace {

class DataPacketTest : public testing::Test {
  protected:
    // A member and not a local, because GoogleTest builds a new fixture for each test: the
    // settings are in place before the test body starts and go away after it ends.
    ScopedFormatSettings settings{TFormatSettings::Neutral()};
};

// Both texts go in as they are, so the caller must already have escaped markup in them. The
// two-argument arg() fills both places in one pass, so a "%1" inside a row is not mistaken for a
// placeholder. ToXml() is compared with this text character by character, so a change here must
// follow the writer's exact form.
QString packetWith(const QString& fields, const QString& rows) {
    return QStringLiteral("<?xml version=\"1.0\" standalone=\"yes\"?><DATAPACKET Version=\"2.0\">"
                          "<METADATA><FIELDS>%1</FIELDS><PARAMS/></METADATA>"
                          "<ROWDATA>%2</ROWDATA></DATAPACKET>")
        .arg(fields, rows);
}

TEST_F(DataPacketTest, WritesThePlatformsForm) {
    TDataPacket p;
    p.FieldDefs.Add(QStringLiteral("TXT_ERRO"), ftString, 1024);
    p.Rows.push_back({Variant("<b>8</b>  falta dato")});
    p.Rows.push_back({Variant::Null()});
    // The match is exact: "<" and ">" become entities, the two spaces stay two, and a Null value
    // leaves its attribute out, so the second record is a bare ROW element.
    EXPECT_EQ(p.ToXml(),
              packetWith(QStringLiteral("<FIELD attrname=\"TXT_ERRO\" fieldtype=\"string\" "
                                        "WIDTH=\"1024\"/>"),
                         QStringLiteral("<ROW TXT_ERRO=\"&lt;b&gt;8&lt;/b&gt;  falta dato\"/>"
                                        "<ROW/>")));
}

// Each table entry becomes one column of a single packet with two records, one holding the values
// and one holding Null in every column.
TEST_F(DataPacketTest, EveryFieldTypeSurvivesARoundTrip) {
    struct Row {
        TFieldType type;
        int size;
        // Binary values with a zero byte are built from a QByteArray with an explicit length. As a
        // plain C string, "\x00\xFF\x10" would end at its first byte and be empty.
        Variant value;
    };
    // Several integers sit at an end of their range, such as -32768 or 4294967295, so reading them
    // through a narrower or signed type would show. The lowest 64-bit number is written as a
    // subtraction because its magnitude does not fit a positive literal. 0.1 + 0.2 needs 17
    // significant digits to come back as the same double. The decimals fit their size: 123400
    // currency units are 12.34, within two places.
    const Row rows[] = {
        {ftString, 10, "hola"},
        {ftFixedChar, 3, "AB"},
        {ftWideString, 20, "ñandú €"},
        {ftFixedWideChar, 2, "ÑÑ"},
        {ftMemo, 0, "línea 1\r\nlínea 2 €"},
        {ftWideMemo, 0, "ancho ☃ 𝄞"},
        {ftSmallint, 0, Variant::FromInt16(-32768)},
        {ftInteger, 0, Variant::FromInt32(2147483647)},
        {ftWord, 0, Variant::FromUInt16(65535)},
        {ftLargeint, 0, Variant::FromInt64(-9223372036854775807LL - 1)},
        {ftShortint, 0, Variant::FromInt8(-128)},
        {ftByte, 0, Variant::FromUInt8(255)},
        {ftLongWord, 0, Variant::FromUInt32(4294967295U)},
        {ftAutoInc, 0, Variant::FromInt32(7)},
        {ftFloat, 0, 0.1 + 0.2},
        {ftSingle, 0, Variant::FromSingle(1.1f)},
        {ftCurrency, 0, Variant::FromCurrencyUnits(-12345678)},
        {ftBCD, 2, Variant::FromCurrencyUnits(123400)},
        {ftFMTBcd, 6, -0.000123},
        {ftDate, 0, Variant::FromDate(43895)},
        {ftTime, 0, Variant::FromDate(EncodeTime(14, 5, 9, 250))},
        {ftDateTime, 0, Variant::FromDate(-1.25)},
        {ftTimeStamp, 0, Variant::FromDate(EncodeDate(2021, 12, 31) + EncodeTime(23, 59, 59, 999))},
        {ftBoolean, 0, false},
        {ftBlob, 0, Variant::FromBytes(QByteArray("\x00\xFF\x10", 3))},
        {ftBytes, 4, Variant::FromBytes("\x01\x02\x03\x04")},
        {ftVarBytes, 8, Variant::FromBytes(QByteArray("\x00\x01", 2))},
    };
    TDataPacket p;
    TRow values;
    TRow nulls;
    for (const Row& r : rows) {
        // Bound by reference, so that Precision below is set on the definition inside the packet
        // and not on a copy. The type's name doubles as the column name and so appears in the
        // trace of a failed check.
        TFieldDef& def = p.FieldDefs.Add(FieldTypeName(r.type), r.type, r.size);
        if (r.type == ftBCD || r.type == ftFMTBcd)
            def.Precision = 18;
        values.push_back(r.value);
        nulls.push_back(Variant::Null());
    }
    // Each flag goes on a different column while the loop below compares every flag on every
    // column, so a flag that is lost and one that spills onto a neighbour both fail.
    p.FieldDefs.Items(0).Required = true;
    p.FieldDefs.Items(1).ReadOnly = true;
    p.FieldDefs.Items(2).ProviderFlags = pfInWhere | pfInKey;
    p.Rows = {values, nulls};

    const TDataPacket back = TDataPacket::FromXml(p.ToXml());
    // These two are assertions because the loop indexes the definitions and both records by
    // position; a shorter result would be read out of bounds.
    ASSERT_EQ(back.FieldDefs.Count(), p.FieldDefs.Count());
    ASSERT_EQ(back.Rows.size(), 2u);
    for (int i = 0; i < p.FieldDefs.Count(); ++i) {
        const TFieldDef& want = p.FieldDefs[i];
        const TFieldDef& got = back.FieldDefs[i];
        SCOPED_TRACE(want.Name.toStdString());
        EXPECT_EQ(got.Name, want.Name);
        EXPECT_EQ(got.DataType, want.DataType);
        EXPECT_EQ(got.Size, want.Size);
        EXPECT_EQ(got.Precision, want.Precision);
        EXPECT_EQ(got.Required, want.Required);
        EXPECT_EQ(got.ReadOnly, want.ReadOnly);
        EXPECT_EQ(got.ProviderFlags, want.ProviderFlags);
        const Variant& v = back.Rows[0][static_cast<size_t>(i)];
        // The type is checked apart from the value, so a 16-bit 5 that came back as a 32-bit 5
        // would fail here.
        EXPECT_EQ(v.type(), rows[i].value.type());
        EXPECT_TRUE(v == rows[i].value) << VarToStr(v).toStdString();
        // Null has to stay Null in every type and must not turn into 0, false or empty text.
        EXPECT_TRUE(back.Rows[1][static_cast<size_t>(i)].isNull());
    }
}

TEST_F(DataPacketTest, DatesAndTimesUseThePlatformsTexts) {
    struct Row {
        const char* fieldType;
        // Milliseconds follow the seconds as three digits with no separator: "14:05:09250" is
        // 14:05:09 and 250 ms.
        const char* text;
        TDateTime value;
        bool written; ///< the form the writer produces
    };
    // Values count days from 30 December 1899, with the time of day as the fraction: 43895.75 is 5
    // March 2020 at 18:00. Before day 0 the fraction still counts forward from midnight, so -1.25
    // is day -1, 29 December, at 06:00 and not 18:00 on the 28th.
    const Row rows[] = {
        {"date", "20200305", 43895, true},
        {"date", "18991229", -1, true},
        {"time", "14:05:09250", EncodeTime(14, 5, 9, 250), true},
        {"time", "14:05:09", EncodeTime(14, 5, 9, 0), false},
        {"dateTime", "20200305T18:00:00000", 43895.75, true},
        {"dateTime", "18991229T06:00:00000", -1.25, true},
        {"dateTime", "20200305", 43895, false},
        {"SQLdateTime", "20200305T00:00:00000", 43895, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.text);
        const QString xml =
            packetWith(QStringLiteral("<FIELD attrname=\"D\" fieldtype=\"%1\"/>")
                           .arg(QLatin1String(r.fieldType)),
                       QStringLiteral("<ROW D=\"%1\"/>").arg(QLatin1String(r.text)));
        const TDataPacket p = TDataPacket::FromXml(xml);
        ASSERT_EQ(p.Rows.size(), 1u);
        // Compared without tolerance, so the reader has to reach the very same double as
        // EncodeTime or the literal.
        EXPECT_EQ(p.Rows[0][0].toDateTime(), r.value);
        // The shorter forms are accepted on reading but are not what ToXml() gives back, so the
        // text is compared just for the entries marked as written.
        if (r.written) {
            EXPECT_EQ(p.ToXml(), xml);
        }
    }
}

TEST_F(DataPacketTest, TextWithMarkupQuotesAndLineBreaksComesBackWhole) {
    // The literal "&amp;" would turn into "&" if entities were resolved twice, and the line break
    // and space at the end would vanish if the text were trimmed. An XML parser turns a raw tab or
    // line break in an attribute into a space, so these must be written as character references.
    const QString text = QStringLiteral("\"comillas\" 'simples' <b>negrita</b> & &amp; > fin\r\n"
                                        "segunda\tlínea\n ");
    TClientDataSet cds;
    cds.FieldDefs().Add(QStringLiteral("TXT"), ftString, 200);
    cds.FieldDefs().Add(QStringLiteral("MEM"), ftMemo);
    cds.CreateDataSet();
    cds.Append();
    cds.FieldByName(QStringLiteral("TXT")).SetAsString(text);
    cds.FieldByName(QStringLiteral("MEM")).SetAsString(text);
    cds.Post();

    const QString xml = cds.SaveToString();
    EXPECT_FALSE(xml.contains(QLatin1Char('\n'))) << "line breaks travel as references";
    // The copy has no definitions of its own, so its field types and the size of 200 can come from
    // the packet alone.
    TClientDataSet copy;
    copy.LoadFromString(xml);
    EXPECT_EQ(copy.FieldByName(QStringLiteral("TXT")).AsString(), text);
    EXPECT_EQ(copy.FieldByName(QStringLiteral("MEM")).AsString(), text);
    EXPECT_EQ(copy.FieldByName(QStringLiteral("TXT")).Size(), 200);
}

TEST_F(DataPacketTest, MemoRowsLoadIntoAnInMemoryDataset) {
    // Ten characters of markup and spaces plus 1500 letters make 1510, long enough to show a cut
    // at a usual text width.
    const QString line = QStringLiteral("<b>7</b>  ") + QString(1500, QLatin1Char('x'));
    // Four records for four cases: base64 of UTF-8, base64 of 8-bit text, no attribute, and an
    // empty attribute. In the second, byte F1 would have to start a four-byte UTF-8 sequence but
    // is followed by "o", so the bytes cannot be UTF-8.
    const QString xml = packetWith(
        QStringLiteral("<FIELD attrname=\"TEX_EROR\" fieldtype=\"bin.hex\" SUBTYPE=\"Text\"/>"),
        QStringLiteral("<ROW TEX_EROR=\"%1\"/><ROW TEX_EROR=\"%2\"/><ROW/><ROW TEX_EROR=\"\"/>")
            .arg(QString::fromLatin1(line.toUtf8().toBase64()),
                 QString::fromLatin1(QByteArray("Peque\xF1o").toBase64())));
    TClientDataSet aux;
    aux.SetXMLData(xml);
    EXPECT_EQ(aux.RecordCount(), 4);
    // The field reads whichever record is current, so this one reference serves all four records
    // as the cursor moves.
    TField& memo = aux.FieldByName(QStringLiteral("TEX_EROR"));
    EXPECT_EQ(memo.DataType(), ftMemo);
    EXPECT_EQ(memo.AsString(), line) << "a memo is never cut";
    aux.Next();
    EXPECT_EQ(memo.AsString(), QStringLiteral("Pequeño")) << "8-bit text that is no UTF-8";
    aux.Next();
    EXPECT_TRUE(memo.IsNull()) << "a missing attribute is Null";
    aux.Next();
    // An attribute that is present but empty means empty text, which is distinct from Null.
    EXPECT_FALSE(memo.IsNull());
    EXPECT_EQ(memo.AsString(), QString());
}

TEST_F(DataPacketTest, InvalidPacketsRaiseTheDataPacketErrorAndChangeNothing) {
    // arg() returns a new string, so this template can be filled again for each field type.
    const QString field = QStringLiteral("<FIELD attrname=\"A\" fieldtype=\"%1\"/>");
    struct Row {
        const char* name;
        QString xml;
    };
    // The entries go from text that is no XML, through wrong structure, to values that do not fit:
    // 40000 is above 32767, and 30 February does not exist. "a bad row after good ones" has two
    // valid records before the failing third, so a reader that handed records over one by one
    // would be caught. A second METADATA after the rows would leave records with fewer values than
    // there are fields.
    const Row rows[] = {
        {"not XML", QStringLiteral("esto no es XML")},
        {"empty text", QString()},
        {"unclosed elements", QStringLiteral("<DATAPACKET Version=\"2.0\"><METADATA><FIELDS>")},
        {"another root", QStringLiteral("<?xml version=\"1.0\"?><PAQUETE/>")},
        {"no METADATA", QStringLiteral("<DATAPACKET Version=\"2.0\"><ROWDATA/></DATAPACKET>")},
        {"nothing inside", QStringLiteral("<DATAPACKET Version=\"2.0\"/>")},
        {"no FIELDS",
         QStringLiteral("<DATAPACKET><METADATA><PARAMS/></METADATA><ROWDATA/></DATAPACKET>")},
        {"unknown field type", packetWith(field.arg(QStringLiteral("nested")), QString())},
        {"a field without name",
         packetWith(QStringLiteral("<FIELD fieldtype=\"i4\"/>"), QString())},
        {"a repeated field",
         packetWith(field.arg(QStringLiteral("i4")) + field.arg(QStringLiteral("i2")), QString())},
        {"a width that is no number",
         packetWith(QStringLiteral("<FIELD attrname=\"A\" fieldtype=\"string\" WIDTH=\"ancho\"/>"),
                    QString())},
        {"text in an integer",
         packetWith(field.arg(QStringLiteral("i4")), QStringLiteral("<ROW A=\"doce\"/>"))},
        {"a 16-bit integer out of range",
         packetWith(field.arg(QStringLiteral("i2")), QStringLiteral("<ROW A=\"40000\"/>"))},
        {"a date that does not exist",
         packetWith(field.arg(QStringLiteral("date")), QStringLiteral("<ROW A=\"20210230\"/>"))},
        {"a date-time in another form",
         packetWith(field.arg(QStringLiteral("dateTime")),
                    QStringLiteral("<ROW A=\"2021-01-01T00:00:00\"/>"))},
        {"a boolean in Spanish",
         packetWith(field.arg(QStringLiteral("boolean")), QStringLiteral("<ROW A=\"SI\"/>"))},
        {"a number with a comma",
         packetWith(field.arg(QStringLiteral("r8")), QStringLiteral("<ROW A=\"1,5\"/>"))},
        {"money beyond the currency's range",
         packetWith(QStringLiteral("<FIELD attrname=\"A\" fieldtype=\"r8\" SUBTYPE=\"Money\"/>"),
                    QStringLiteral("<ROW A=\"1e19\"/>"))},
        {"a memo that is no base64",
         packetWith(
             QStringLiteral("<FIELD attrname=\"A\" fieldtype=\"bin.hex\" SUBTYPE=\"Text\"/>"),
             QStringLiteral("<ROW A=\"***\"/>"))},
        {"a bad row after good ones",
         packetWith(field.arg(QStringLiteral("i4")),
                    QStringLiteral("<ROW A=\"1\"/><ROW A=\"2\"/><ROW A=\"x\"/>"))},
        {"a second METADATA after the rows",
         QStringLiteral("<DATAPACKET><METADATA><FIELDS/></METADATA><ROWDATA><ROW/></ROWDATA>"
                        "<METADATA><FIELDS><FIELD attrname=\"A\" fieldtype=\"i4\"/></FIELDS>"
                        "</METADATA></DATAPACKET>")},
        {"a second FIELDS",
         QStringLiteral("<DATAPACKET><METADATA><FIELDS/><FIELDS><FIELD attrname=\"A\" "
                        "fieldtype=\"i4\"/></FIELDS></METADATA><ROWDATA/></DATAPACKET>")},
        {"content after the packet",
         packetWith(field.arg(QStringLiteral("i4")), QString()) + QStringLiteral("<OTRO/>")},
    };

    TClientDataSet cds;
    cds.SetName(QStringLiteral("CdsRptErrorAux"));
    // The old packet uses the field TEX_EROR while the bad ones name theirs A, so anything left
    // over from a failed load would show in the field count or the lookup.
    cds.LoadFromString(packetWith(
        QStringLiteral("<FIELD attrname=\"TEX_EROR\" fieldtype=\"string\" WIDTH=\"20\"/>"),
        QStringLiteral("<ROW TEX_EROR=\"antes\"/>")));
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        try {
            cds.LoadFromString(r.xml);
            ADD_FAILURE() << "no error";
        } catch (const Exception& e) {
            EXPECT_EQ(e.kind(), ErrorKind::DataPacket);
            EXPECT_TRUE(e.message().startsWith(QStringLiteral("Paquete de datos no válido: ")))
                << e.what();
        }
        // An assertion, because RecordCount() raises on a closed dataset. The state is checked
        // after each entry, since the same dataset goes through all the failures.
        ASSERT_TRUE(cds.Active());
        EXPECT_EQ(cds.RecordCount(), 1);
        EXPECT_EQ(cds.FieldCount(), 1);
        EXPECT_EQ(cds.FieldByName(QStringLiteral("TEX_EROR")).AsString(), QStringLiteral("antes"));
    }
}

TEST_F(DataPacketTest, PacketFieldsAndUnknownSubtypesAreRead) {
    // RowState is an attribute of the record and not a field, and must be passed over. The row has
    // no IMG, and the subtype "Graphics" falls back to a plain blob.
    const QString xml = packetWith(
        QStringLiteral(
            "<FIELD attrname=\"ID\" fieldtype=\"i4\" readonly=\"true\" SUBTYPE=\"Autoinc\"/>"
            "<FIELD attrname=\"IMG\" fieldtype=\"bin.hex\" SUBTYPE=\"Graphics\"/>"
            "<FIELD attrname=\"NOM\" fieldtype=\"string.uni\" required=\"true\" WIDTH=\"60\"/>"
            "<FIELD attrname=\"VAL\" fieldtype=\"fixed\" DECIMALS=\"2\" WIDTH=\"18\">"
            "<PARAM Name=\"PROVFLAGS\" Value=\"7\" Type=\"i4\"/></FIELD>"),
        QStringLiteral("<ROW RowState=\"4\" ID=\"3\" NOM=\"Ana\" VAL=\"12.345\"/>"));
    const TDataPacket p = TDataPacket::FromXml(xml);
    ASSERT_EQ(p.FieldDefs.Count(), 4);
    EXPECT_EQ(p.FieldDefs[0].DataType, ftAutoInc);
    EXPECT_TRUE(p.FieldDefs[0].AutoIncrement);
    EXPECT_TRUE(p.FieldDefs[0].ReadOnly);
    EXPECT_EQ(p.FieldDefs[1].DataType, ftBlob);
    EXPECT_EQ(p.FieldDefs[2].DataType, ftWideString);
    // WIDTH 60 at two bytes a character gives 30 characters.
    EXPECT_EQ(p.FieldDefs[2].Size, 30) << "the width of wide text counts bytes";
    EXPECT_TRUE(p.FieldDefs[2].Required);
    // DECIMALS becomes Size and WIDTH becomes Precision for this type.
    EXPECT_EQ(p.FieldDefs[3].Size, 2);
    EXPECT_EQ(p.FieldDefs[3].Precision, 18);
    EXPECT_EQ(p.FieldDefs[3].ProviderFlags, pfInUpdate | pfInWhere | pfInKey);
    // 12.345 is kept as 123450 ten-thousandths: DECIMALS 2 does not round the value to 12.35 on
    // reading.
    EXPECT_EQ(p.Rows[0][3].toCurrencyUnits(), 123450);

    TClientDataSet cds;
    cds.LoadFromString(xml);
    EXPECT_TRUE(cds.FieldByName(QStringLiteral("ID")).ReadOnly());
    EXPECT_EQ(cds.FieldByName(QStringLiteral("ID")).AutoGenerateValue(), arAutoInc);
    // The loaded record has ID 3, so the new one gets 4, even though the field is read-only for
    // the program.
    cds.Append();
    EXPECT_EQ(cds.FieldByName(QStringLiteral("ID")).AsInteger(), 4) << "numbering goes on";
}

} // namespace
