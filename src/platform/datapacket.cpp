/*
 * Turns the XML data packet into field definitions and rows, and back. Reading is one forward pass
 * over a stream reader: the field list has to come before the rows, because each cell is parsed by
 * the type of its field, and a malformed field or cell throws, so no half-read packet is returned.
 * Writing looks up the same type table in the other direction and coerces each value to its
 * field's type before making its text. Both directions work on Rows and leave Columns alone.
 */
#include "datapacket.h"

#include "datetime.h"
#include "error.h"

#include <QHash>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>
#include <charconv>
#include <cmath>
#include <limits>

namespace qv {
namespace {

// Pairs the packet's names with a field type; writing searches by type, reading by names. An empty
// subType stands for a FIELD without SUBTYPE.
struct PacketType {
    const char* fieldType;
    const char* subType;
    TFieldType type;
};

// The first entry of a fieldtype without subtype is what it reads as when its subtype is
// unknown; bin.hex with an unknown subtype reads as a blob.
const PacketType kPacketTypes[] = {
    {"string", "", ftString},
    {"string", "FixedChar", ftFixedChar},
    {"string.uni", "", ftWideString},
    {"string.uni", "FixedChar", ftFixedWideChar},
    {"bin.hex", "Text", ftMemo},
    {"bin.hex", "WideText", ftWideMemo},
    {"bin.hex", "Binary", ftBlob},
    {"i1", "", ftShortint},
    {"i2", "", ftSmallint},
    {"i4", "", ftInteger},
    {"i4", "Autoinc", ftAutoInc},
    {"i8", "", ftLargeint},
    {"ui1", "", ftByte},
    {"ui2", "", ftWord},
    {"ui4", "", ftLongWord},
    {"r8", "", ftFloat},
    {"r8", "Money", ftCurrency},
    {"r4", "", ftSingle},
    {"fixed", "", ftBCD},
    {"fixedFMT", "", ftFMTBcd},
    {"date", "", ftDate},
    {"time", "", ftTime},
    {"dateTime", "", ftDateTime},
    {"SQLdateTime", "", ftTimeStamp},
    {"boolean", "", ftBoolean},
};

// Gives the format errors found here one prefix and one error kind, so a caller can tell them from
// conversion errors.
[[noreturn]] void invalid(const QString& reason) {
    throw Exception(QStringLiteral("Paquete de datos no válido: ") + reason, ErrorKind::DataPacket);
}

// Ignores case, for type names, flags and booleans; element and attribute names are compared
// exactly instead.
bool same(QStringView a, const char* b) {
    return a.compare(QLatin1String(b), Qt::CaseInsensitive) == 0;
}

// --------------------------------------------------------------------------- type names

const PacketType* packetTypeOf(TFieldType type) {
    // A type occurs at most once in the table, so the first match is the answer. ftBytes and
    // ftVarBytes have no entry of their own; writeField asks for ftBlob in their place.
    for (const PacketType& p : kPacketTypes) {
        if (p.type == type)
            return &p;
    }
    return nullptr;
}

// Looks for an exact pair first, then falls back on the fieldtype alone: "r8" with "Money" gives
// ftCurrency, "r8" with an unknown subtype gives ftFloat. Returns false when the fieldtype itself
// is unknown, leaving `out` unset.
bool typeFromPacket(QStringView fieldType, QStringView subType, bool hasWidth, TFieldType& out) {
    const PacketType* plain = nullptr;
    for (const PacketType& p : kPacketTypes) {
        if (!same(fieldType, p.fieldType))
            continue;
        // The search goes on after the plain entry is noted, because the exact pair may come
        // later: "i4" stands before "i4" "Autoinc".
        if (!plain && *p.subType == '\0')
            plain = &p;
        if (!subType.isEmpty() && same(subType, p.subType)) {
            out = p.type;
            // ftVarBytes differs from ftBlob just by having a WIDTH. The presence of the attribute
            // decides, so WIDTH="0" counts too.
            if (out == ftBlob && hasWidth)
                out = ftVarBytes;
            return true;
        }
    }
    // No "bin.hex" entry has an empty subtype, so `plain` is null here and the fallback has to be
    // chosen by hand.
    if (same(fieldType, "bin.hex")) {
        out = subType.isEmpty() && hasWidth ? ftBytes : ftBlob;
        return true;
    }
    if (!plain)
        return false;
    out = plain->type;
    return true;
}

// Types whose WIDTH counts bytes, two per character: a Size of 20 travels as 40. Reading and
// writing both scale by this test.
bool isWideType(TFieldType type) {
    return type == ftWideString || type == ftFixedWideChar;
}

// --------------------------------------------------------------------------- value texts

QString doubleText(double value) {
    char buffer[64];
    // Without a precision, to_chars gives the shortest text that reads back as the same double,
    // whatever the locale. It may use an exponent, which readNumber accepts, and 64 characters are
    // ample, so the error code needs no check.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return QString::fromLatin1(buffer, result.ptr - buffer);
}

QString singleText(double value) {
    char buffer[64];
    // Narrowing to float first keeps the text short: the float nearest 0.1 gives "0.1", while the
    // same value as a double would give "0.10000000149011612".
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, static_cast<float>(value));
    return QString::fromLatin1(buffer, result.ptr - buffer);
}

// `units` are ten-thousandths: 123500 splits into 12 and "3500" and becomes "12.35"; -5 becomes
// "-0.0005".
QString currencyText(int64_t units) {
    const bool negative = units < 0;
    // Negating as unsigned also works for the lowest int64_t, whose magnitude does not fit the
    // signed type.
    const uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(units) : units;
    QString text = QString::number(magnitude / 10000);
    // The remainder is padded to four digits before zeros are cut from its end; without the
    // padding, 5 units would read as .5 instead of .0005.
    QString fraction = QStringLiteral("%1").arg(magnitude % 10000, 4, 10, QLatin1Char('0'));
    while (fraction.endsWith(QLatin1Char('0')))
        fraction.chop(1);
    // A whole amount has lost all its decimals by now and gets no point: 50000 units give "5".
    if (!fraction.isEmpty())
        text += QLatin1Char('.') + fraction;
    return negative ? QLatin1Char('-') + text : text;
}

// Fills from the right, so short values get leading zeros (7 in width 3 gives "007"), and returns
// the position after the field for the next call. Digits beyond `width` are dropped.
char* putDigits(char* at, unsigned value, int width) {
    for (int i = width - 1; i >= 0; --i) {
        at[i] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
    return at + width;
}

char* putDate(char* at, TDateTime value) {
    uint16_t y = 0, m = 0, d = 0;
    DecodeDate(value, y, m, d);
    at = putDigits(at, y, 4);
    at = putDigits(at, m, 2);
    return putDigits(at, d, 2);
}

char* putTime(char* at, TDateTime value) {
    uint16_t h = 0, n = 0, s = 0, ms = 0;
    DecodeTime(value, h, n, s, ms);
    at = putDigits(at, h, 2);
    *at++ = ':';
    at = putDigits(at, n, 2);
    *at++ = ':';
    // Milliseconds follow the seconds with no separator, which is the form readTime expects.
    at = putDigits(at, s, 2);
    return putDigits(at, ms, 3);
}

QString dateTimeText(TDateTime value, bool withDate, bool withTime) {
    // The longest text takes 20 characters: 8 for the date, 1 for the T and 11 for the time. No
    // terminator is written, as the length is passed on.
    char buffer[24];
    char* end = buffer;
    if (withDate)
        end = putDate(end, value);
    if (withDate && withTime)
        *end++ = 'T';
    if (withTime)
        end = putTime(end, value);
    return QString::fromLatin1(buffer, end - buffer);
}

// Gives the bytes that valueText encodes in base64; memoText and wideText reverse it.
QByteArray memoBytes(const Variant& value, TFieldType type) {
    const QString text = value.toString();
    if (type == ftWideMemo) {
        QByteArray bytes;
        bytes.reserve(text.size() * 2);
        for (QChar c : text) {
            // Writing the low byte first by hand fixes the byte order whatever the machine: U+0041
            // becomes 41 00. Characters outside the basic plane pass as their two surrogate units.
            bytes.append(static_cast<char>(c.unicode() & 0xFF));
            bytes.append(static_cast<char>(c.unicode() >> 8));
        }
        return bytes;
    }
    return text.toUtf8();
}

// Expects a non-null value already coerced to `type`, as writeRow passes it. Each case must
// produce what readValue parses for the same type.
QString valueText(const Variant& value, TFieldType type) {
    switch (type) {
    case ftMemo:
    case ftWideMemo:
        return QString::fromLatin1(memoBytes(value, type).toBase64());
    case ftBlob:
    case ftBytes:
    case ftVarBytes:
        return QString::fromLatin1(value.bytes().toBase64());
    case ftFloat:
    case ftFMTBcd:
        return doubleText(value.toDouble());
    case ftSingle:
        return singleText(value.toDouble());
    // These two go through whole currency units, so their text has at most four decimals; ftFMTBcd
    // above goes through a double.
    case ftCurrency:
    case ftBCD:
        return currencyText(value.toCurrencyUnits());
    case ftDate:
        return dateTimeText(value.toDateTime(), true, false);
    case ftTime:
        return dateTimeText(value.toDateTime(), false, true);
    case ftDateTime:
    case ftTimeStamp:
        return dateTimeText(value.toDateTime(), true, true);
    case ftBoolean:
        return value.toBool() ? QStringLiteral("TRUE") : QStringLiteral("FALSE");
    // Integers and plain texts need no form of their own; the XML writer escapes the text.
    default:
        return value.toString();
    }
}

// --------------------------------------------------------------------------- value reading

// Numbers in a packet are plain ASCII; copying them to a small buffer spares an allocation
// per value.
bool asciiCopy(QStringView text, char* buffer, size_t capacity, size_t& length) {
    // Refusing empty text here is what makes an empty numeric attribute an error rather than 0.
    // The copy has no terminator, so callers depend on `length`.
    if (text.isEmpty() || static_cast<size_t>(text.size()) >= capacity)
        return false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        // Checked before narrowing, which would otherwise turn a foreign character into a digit:
        // U+0131 cut to 8 bits is '1'.
        if (c > 127)
            return false;
        buffer[i] = static_cast<char>(c);
    }
    length = static_cast<size_t>(text.size());
    return true;
}

template <typename T> bool readNumber(QStringView text, T& out) {
    char buffer[64];
    size_t length = 0;
    if (!asciiCopy(text, buffer, sizeof buffer, length))
        return false;
    // from_chars does not take a leading plus, so it is stepped over; a lone "+" is kept and then
    // fails to parse.
    const char* begin = buffer + (buffer[0] == '+' && length > 1 ? 1 : 0);
    const auto result = std::from_chars(begin, buffer + length, out);
    // The whole text must be used up, so "12a" fails, as does a number too large for T.
    return result.ec == std::errc() && result.ptr == buffer + length;
}

bool readDouble(QStringView text, double& out) {
    return readNumber(text, out);
}

// The range is tested after parsing, so `out` may hold a number even when the result is false:
// "300" read for a byte sets 300 and fails.
bool readInteger(QStringView text, int64_t low, int64_t high, int64_t& out) {
    return readNumber(text, out) && out >= low && out <= high;
}

// Accepts ASCII digits and refuses empty text, which keeps signs and spaces away from digitsValue.
bool allDigits(QStringView text) {
    for (QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    }
    return !text.isEmpty();
}

// Call it on text that passed allDigits; toInt would report bad text as 0, with no sign of the
// error.
int digitsValue(QStringView text) {
    return text.toString().toInt();
}

bool readDate(QStringView text, TDateTime& out) {
    // Length and digits are checked before slicing: "20240315" gives 2024, 3 and 15. Whether that
    // day exists is left to TryEncodeDate.
    return text.size() == 8 && allDigits(text) &&
           TryEncodeDate(digitsValue(text.left(4)), digitsValue(text.mid(4, 2)),
                         digitsValue(text.mid(6, 2)), out);
}

// "hh:nn:ss" with up to three digits of milliseconds right after the seconds.
bool readTime(QStringView text, TDateTime& out) {
    // Hours may have one or two digits. "14:05:09250" splits into "14" and "05:09250", and the
    // latter into minutes "05", seconds "09" and milliseconds "250".
    const qsizetype firstColon = text.indexOf(QLatin1Char(':'));
    if (firstColon < 1 || firstColon > 2)
        return false;
    const QStringView hours = text.left(firstColon);
    const QStringView rest = text.mid(firstColon + 1);
    // "nn:ss" takes 5 characters and the milliseconds up to 3 more. The size test must come first,
    // since it makes rest[2] valid.
    if (rest.size() < 5 || rest.size() > 8 || rest[2] != QLatin1Char(':'))
        return false;
    const QStringView minutes = rest.left(2);
    const QStringView seconds = rest.mid(3, 2);
    const QStringView millis = rest.mid(5);
    if (!allDigits(hours) || !allDigits(minutes) || !allDigits(seconds))
        return false;
    if (!millis.isEmpty() && !allDigits(millis))
        return false;
    // The digits are a decimal fraction of a second, so they are padded on the right: "5" means
    // 500 ms, not 5.
    const int ms =
        millis.isEmpty() ? 0 : digitsValue(millis.toString().leftJustified(3, QLatin1Char('0')));
    return TryEncodeTime(digitsValue(hours), digitsValue(minutes), digitsValue(seconds), ms, out);
}

// A text without T is a date at time 0. Once there is a T, a valid time has to follow it.
bool readDateTime(QStringView text, TDateTime& out) {
    const qsizetype t = text.indexOf(QLatin1Char('T'));
    TDateTime date = 0;
    TDateTime time = 0;
    if (!readDate(t < 0 ? text : text.left(t), date))
        return false;
    if (t >= 0 && !readTime(text.mid(t + 1), time))
        return false;
    out = ComposeDateTime(date, time);
    return true;
}

bool readBase64(QStringView text, QByteArray& out) {
    // With the abort option a stray character makes the decoding fail; the default would skip it
    // and yield wrong bytes. Empty text decodes to no bytes and succeeds.
    auto decoded =
        QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return false;
    out = std::move(*decoded);
    return true;
}

QString wideText(const QByteArray& bytes) {
    QString text;
    text.reserve(bytes.size() / 2);
    // Takes the bytes in pairs, low byte first; an odd byte at the end is dropped.
    for (qsizetype i = 0; i + 1 < bytes.size(); i += 2) {
        // The cast to unsigned matters: a byte such as E9 may be negative as char and would fill
        // the upper bits when combined.
        const auto low = static_cast<uint8_t>(bytes[i]);
        const auto high = static_cast<uint8_t>(bytes[i + 1]);
        text.append(QChar(static_cast<char16_t>(low | (high << 8))));
    }
    return text;
}

// Text memos of the platform were 8-bit; bytes that are no UTF-8 are read as Latin-1.
QString memoText(const QByteArray& bytes) {
    // fromUtf8 marks malformed input with U+FFFD, but a memo may contain that character itself,
    // encoded as EF BF BD, hence the second test. A lone byte E9 is malformed UTF-8, so the whole
    // memo is read as Latin-1 and gives "é".
    QString text = QString::fromUtf8(bytes);
    if (text.contains(QChar::ReplacementCharacter) && !bytes.contains("\xEF\xBF\xBD"))
        return QString::fromLatin1(bytes);
    return text;
}

// A number beyond the currency's range is no value of a money field.
bool readCurrency(double value, Variant& out) {
    // Turning the exception into false lets readCell report the failure with its row and field,
    // like any other bad value.
    try {
        out = Variant::FromCurrency(value);
        return true;
    } catch (const Exception&) {
        return false;
    }
}

// Each type is checked against its own range before the cast, so no value is cut: "128" fails for
// ftShortint instead of becoming -128.
bool readInt(QStringView text, TFieldType type, Variant& out) {
    int64_t n = 0;
    switch (type) {
    case ftShortint:
        if (!readInteger(text, -128, 127, n))
            return false;
        out = Variant::FromInt8(static_cast<int8_t>(n));
        return true;
    case ftSmallint:
        if (!readInteger(text, -32768, 32767, n))
            return false;
        out = Variant::FromInt16(static_cast<int16_t>(n));
        return true;
    case ftByte:
        if (!readInteger(text, 0, 255, n))
            return false;
        out = Variant::FromUInt8(static_cast<uint8_t>(n));
        return true;
    case ftWord:
        if (!readInteger(text, 0, 65535, n))
            return false;
        out = Variant::FromUInt16(static_cast<uint16_t>(n));
        return true;
    case ftLongWord:
        if (!readInteger(text, 0, 4294967295LL, n))
            return false;
        out = Variant::FromUInt32(static_cast<uint32_t>(n));
        return true;
    case ftLargeint:
        if (!readInteger(text, std::numeric_limits<int64_t>::min(),
                         std::numeric_limits<int64_t>::max(), n))
            return false;
        out = Variant::FromInt64(n);
        return true;
    // Among the types a packet can name, ftInteger and ftAutoInc arrive here.
    default:
        if (!readInteger(text, std::numeric_limits<int32_t>::min(),
                         std::numeric_limits<int32_t>::max(), n))
            return false;
        out = Variant::FromInt32(static_cast<int32_t>(n));
        return true;
    }
}

// The inverse of valueText. Returns false for text that does not fit the type, leaving `out` as it
// was. Empty text is an empty string for text fields and an empty value for memos and bytes, but
// an error for numbers, dates and booleans.
bool readValue(QStringView text, TFieldType type, Variant& out) {
    double d = 0;
    TDateTime dt = 0;
    QByteArray bytes;
    switch (type) {
    case ftString:
    case ftFixedChar:
    case ftWideString:
    case ftFixedWideChar:
        out = Variant::FromString(text.toString());
        return true;
    case ftMemo:
    case ftWideMemo:
        if (!readBase64(text, bytes))
            return false;
        out = Variant::FromString(type == ftWideMemo ? wideText(bytes) : memoText(bytes));
        return true;
    case ftBlob:
    case ftBytes:
    case ftVarBytes:
        if (!readBase64(text, bytes))
            return false;
        out = Variant::FromBytes(std::move(bytes));
        return true;
    case ftFloat:
    case ftFMTBcd:
    case ftSingle:
    case ftCurrency:
    case ftBCD:
        if (!readDouble(text, d))
            return false;
        // The number is parsed as a double for all five types and then narrowed; just the currency
        // step can still refuse it.
        if (type == ftSingle)
            out = Variant::FromSingle(static_cast<float>(d));
        else if (type == ftCurrency || type == ftBCD)
            return readCurrency(d, out);
        else
            out = Variant::FromDouble(d);
        return true;
    case ftDate:
        if (!readDate(text, dt))
            return false;
        out = Variant::FromDate(dt);
        return true;
    case ftTime:
        if (!readTime(text, dt))
            return false;
        // A time is held as a date value too, so the field type is what tells the two apart when
        // writing.
        out = Variant::FromDate(dt);
        return true;
    case ftDateTime:
    case ftTimeStamp:
        if (!readDateTime(text, dt))
            return false;
        out = Variant::FromDate(dt);
        return true;
    case ftBoolean:
        // Other texts, "1" included, are refused; without this test they would silently read as
        // false.
        if (!same(text, "TRUE") && !same(text, "FALSE"))
            return false;
        out = Variant::FromBool(same(text, "TRUE"));
        return true;
    default:
        return readInt(text, type, out);
    }
}

// --------------------------------------------------------------------------- reader

class PacketReader {
  public:
    explicit PacketReader(const QString& xml) : m_xml(xml) {}

    // Can be called once, as it consumes the stream. The methods below it share a contract: each
    // starts on its element's start tag and leaves the reader on the matching end tag.
    TDataPacket read() {
        // False means either broken XML or no root element; failXmlOr reports the former when it
        // applies.
        if (!m_xml.readNextStartElement())
            failXmlOr(QStringLiteral("falta el elemento DATAPACKET"));
        if (m_xml.name() != QLatin1String("DATAPACKET"))
            invalid(QStringLiteral("falta el elemento DATAPACKET"));
        bool haveMetadata = false;
        while (m_xml.readNextStartElement()) {
            if (m_xml.name() == QLatin1String("METADATA")) {
                // The rows already read hold the first fields; a second list would not fit them.
                if (haveMetadata)
                    invalid(QStringLiteral("el elemento METADATA aparece más de una vez"));
                readMetadata();
                haveMetadata = true;
            } else if (m_xml.name() == QLatin1String("ROWDATA")) {
                // Without fields, no row attribute could be matched or typed. Several ROWDATA
                // elements are accepted, and their rows are appended in order.
                if (!haveMetadata)
                    invalid(QStringLiteral("falta el elemento METADATA"));
                readRows();
            } else {
                m_xml.skipCurrentElement();
            }
        }
        // The loop above stops at the root's end tag; reading on brings out errors in what follows
        // it.
        while (!m_xml.atEnd())
            m_xml.readNext();
        // Must precede the METADATA test, or a document cut short would be reported as lacking
        // that element.
        failOnXmlError();
        if (!haveMetadata)
            invalid(QStringLiteral("falta el elemento METADATA"));
        // A member is not moved implicitly on return, so without std::move all rows would be
        // copied.
        return std::move(m_packet);
    }

  private:
    // readNextStartElement returns false both at a closing tag and on broken XML, so each element
    // loop is followed by this check.
    void failOnXmlError() {
        if (m_xml.hasError())
            invalid(QStringLiteral("no es un documento XML válido (%1, línea %2)")
                        .arg(m_xml.errorString())
                        .arg(m_xml.lineNumber()));
    }

    [[noreturn]] void failXmlOr(const QString& reason) {
        failOnXmlError();
        invalid(reason);
    }

    void readMetadata() {
        bool haveFields = false;
        while (m_xml.readNextStartElement()) {
            if (m_xml.name() == QLatin1String("FIELDS")) {
                if (haveFields)
                    invalid(QStringLiteral("el elemento FIELDS aparece más de una vez"));
                readFields();
                haveFields = true;
            } else {
                m_xml.skipCurrentElement();
            }
        }
        failOnXmlError();
        // An empty FIELDS element is enough: it gives a packet with no fields, whose rows have no
        // values.
        if (!haveFields)
            invalid(QStringLiteral("falta el elemento FIELDS"));
    }

    void readFields() {
        while (m_xml.readNextStartElement()) {
            if (m_xml.name() == QLatin1String("FIELD"))
                readField();
            else
                m_xml.skipCurrentElement();
        }
        failOnXmlError();
    }

    void readField() {
        // Taken before readFieldParams moves the reader on to the children, where the attributes
        // of FIELD are no longer available.
        const QXmlStreamAttributes attrs = m_xml.attributes();
        TFieldDef def;
        def.Name = attrs.value(QLatin1String("attrname")).toString();
        // With no name to quote, the message gives the position, counted from 1; the field is not
        // in the list yet, hence the + 1.
        if (def.Name.isEmpty())
            invalid(
                QStringLiteral("el campo %1 no tiene nombre").arg(m_packet.FieldDefs.Count() + 1));
        // Row attributes find their field by name, so a repeated name would leave one of the two
        // fields unreachable.
        if (m_packet.FieldDefs.IndexOf(def.Name) >= 0)
            invalid(QStringLiteral("el campo '%1' está repetido").arg(def.Name));
        const QStringView fieldType = attrs.value(QLatin1String("fieldtype"));
        const bool hasWidth = attrs.hasAttribute(QLatin1String("WIDTH"));
        if (!typeFromPacket(fieldType, attrs.value(QLatin1String("SUBTYPE")), hasWidth,
                            def.DataType))
            invalid(QStringLiteral("el tipo de campo '%1' del campo '%2' no es conocido")
                        .arg(fieldType.toString(), def.Name));
        const int width = readSize(attrs, "WIDTH", def.Name);
        const int decimals = readSize(attrs, "DECIMALS", def.Name);
        // The meaning of WIDTH depends on the type: WIDTH="10" DECIMALS="2" on a "fixed" field
        // gives Precision 10 and Size 2, whereas WIDTH="40" on "string.uni" gives Size 20.
        if (def.DataType == ftBCD || def.DataType == ftFMTBcd) {
            def.Size = decimals;
            def.Precision = width;
        } else {
            def.Size = isWideType(def.DataType) ? width / 2 : width;
        }
        def.Required = same(attrs.value(QLatin1String("required")), "true");
        def.ReadOnly = same(attrs.value(QLatin1String("readonly")), "true");
        def.AutoIncrement = def.DataType == ftAutoInc;
        // Needed even for a FIELD without children, because it moves the reader to the end tag
        // that the loop in readFields continues from.
        readFieldParams(def);
        m_packet.FieldDefs.Add(def);
        // Stored after Add, so that Count() - 1 is the position of this field.
        m_columns.insert(def.Name, m_packet.FieldDefs.Count() - 1);
    }

    // A missing or empty attribute counts as 0; a negative one, or one beyond int, throws.
    int readSize(const QXmlStreamAttributes& attrs, const char* name, const QString& field) {
        const QStringView text = attrs.value(QLatin1String(name));
        if (text.isEmpty())
            return 0;
        int64_t n = 0;
        if (!readInteger(text, 0, std::numeric_limits<int32_t>::max(), n))
            invalid(QStringLiteral("el atributo %1 '%2' del campo '%3' no es válido")
                        .arg(QLatin1String(name), text.toString(), field));
        return static_cast<int>(n);
    }

    void readFieldParams(TFieldDef& def) {
        while (m_xml.readNextStartElement()) {
            const QXmlStreamAttributes attrs = m_xml.attributes();
            if (m_xml.name() == QLatin1String("PARAM") &&
                attrs.value(QLatin1String("Name")) == QLatin1String("PROVFLAGS")) {
                int64_t flags = 0;
                const QStringView text = attrs.value(QLatin1String("Value"));
                // Values outside 0 to 255 are refused before the cast to the flags type. Without a
                // PROVFLAGS parameter the flags stay as TFieldDef sets them.
                if (!readInteger(text, 0, 255, flags))
                    invalid(QStringLiteral("las marcas '%1' del campo '%2' no son válidas")
                                .arg(text.toString(), def.Name));
                def.ProviderFlags = static_cast<TProviderFlags>(flags);
            }
            m_xml.skipCurrentElement();
        }
        failOnXmlError();
    }

    void readRows() {
        const int width = m_packet.FieldDefs.Count();
        while (m_xml.readNextStartElement()) {
            if (m_xml.name() != QLatin1String("ROW")) {
                m_xml.skipCurrentElement();
                continue;
            }
            // Starting with all cells Null means that a missing attribute needs no further
            // handling.
            TRow row(static_cast<size_t>(width), Variant::Null());
            // Starts each row over, so its first attribute is tried against field 0.
            m_lastColumn = -1;
            for (const QXmlStreamAttribute& attr : m_xml.attributes())
                readCell(attr, row);
            // Appended after its cells are read; the row number in readCell's message depends on
            // this order.
            m_packet.Rows.push_back(std::move(row));
            // Moves past the end tag of ROW. Left on the start tag, the outer loop would take that
            // end tag for the end of ROWDATA and stop after one row.
            m_xml.skipCurrentElement();
        }
        failOnXmlError();
    }

    // Rows normally carry their attributes in field order: try the next field before the
    // lookup by name.
    int columnOf(QStringView name) {
        // A null field has no attribute, so the guess can miss: with fields A, B and C, a row
        // holding A and C finds A at once, fails on B and gets C from the hash.
        const int next = m_lastColumn + 1;
        if (next < m_packet.FieldDefs.Count() && m_packet.FieldDefs[next].Name == name)
            return next;
        const auto found = m_columns.constFind(name.toString());
        return found == m_columns.constEnd() ? -1 : found.value();
    }

    void readCell(const QXmlStreamAttribute& attr, TRow& row) {
        const int column = columnOf(attr.name());
        // An attribute without a field leaves m_lastColumn alone, so the next attribute is still
        // tried against the right field.
        if (column < 0)
            return;
        m_lastColumn = column;
        const TFieldDef& def = m_packet.FieldDefs[column];
        Variant& cell = row[static_cast<size_t>(column)];
        // The message quotes at most 40 characters, since a memo's base64 can be very long. Rows
        // count from 1: with two rows stored, the fault is in row 3.
        if (!readValue(attr.value(), def.DataType, cell))
            invalid(
                QStringLiteral("el valor '%1' de la fila %2 no es válido para el campo '%3' (%4)")
                    .arg(attr.value().left(40).toString())
                    .arg(m_packet.Rows.size() + 1)
                    .arg(def.Name, FieldTypeName(def.DataType)));
    }

    QXmlStreamReader m_xml;
    TDataPacket m_packet;
    QHash<QString, int> m_columns; ///< row attribute name -> field position
    int m_lastColumn = -1;         ///< field of the attribute read last in the current row
};

// --------------------------------------------------------------------------- writer

void writeField(QXmlStreamWriter& xml, const TFieldDef& def) {
    // Both byte types borrow the "bin.hex" entry of ftBlob; SUBTYPE and WIDTH below keep the three
    // apart.
    const PacketType* p =
        packetTypeOf(def.DataType == ftVarBytes || def.DataType == ftBytes ? ftBlob : def.DataType);
    if (!p)
        invalid(QStringLiteral("el campo '%1' es de tipo %2, que no tiene nombre en el paquete")
                    .arg(def.Name, FieldTypeName(def.DataType)));
    xml.writeStartElement(QStringLiteral("FIELD"));
    xml.writeAttribute(QStringLiteral("attrname"), def.Name);
    xml.writeAttribute(QStringLiteral("fieldtype"), QLatin1String(p->fieldType));
    if (def.ReadOnly)
        xml.writeAttribute(QStringLiteral("readonly"), QStringLiteral("true"));
    if (def.Required)
        xml.writeAttribute(QStringLiteral("required"), QStringLiteral("true"));
    // Leaving out SUBTYPE is what makes ftBytes read back as itself; "Binary" with a WIDTH would
    // give ftVarBytes.
    if (*p->subType != '\0' && def.DataType != ftBytes)
        xml.writeAttribute(QStringLiteral("SUBTYPE"), QLatin1String(p->subType));
    if (def.DataType == ftBCD || def.DataType == ftFMTBcd) {
        xml.writeAttribute(QStringLiteral("DECIMALS"), QString::number(def.Size));
        xml.writeAttribute(QStringLiteral("WIDTH"), QString::number(def.Precision));
    } else if (IsBoundedTextType(def.DataType) || def.DataType == ftBytes ||
               def.DataType == ftVarBytes) {
        // ftBlob does not get here: with a WIDTH it would read back as ftVarBytes.
        const int width = isWideType(def.DataType) ? def.Size * 2 : def.Size;
        xml.writeAttribute(QStringLiteral("WIDTH"), QString::number(width));
    }
    // Has to follow the attributes of FIELD, because opening the child ends them; the attributes
    // written from here on belong to PARAM.
    if (def.ProviderFlags != kDefaultProviderFlags) {
        xml.writeEmptyElement(QStringLiteral("PARAM"));
        xml.writeAttribute(QStringLiteral("Name"), QStringLiteral("PROVFLAGS"));
        xml.writeAttribute(QStringLiteral("Value"), QString::number(def.ProviderFlags));
        xml.writeAttribute(QStringLiteral("Type"), QStringLiteral("i4"));
    }
    xml.writeEndElement();
}

void writeRow(QXmlStreamWriter& xml, const TFieldDefs& defs, const TRow& row) {
    // Checked before the loop, which indexes the row by field position.
    if (static_cast<int>(row.size()) != defs.Count())
        invalid(QStringLiteral("una fila tiene %1 valores para %2 campos")
                    .arg(row.size())
                    .arg(defs.Count()));
    xml.writeEmptyElement(QStringLiteral("ROW"));
    for (int i = 0; i < defs.Count(); ++i) {
        const TFieldDef& def = defs[i];
        // valueText picks its accessor by the field's type, so a value of another kind, such as a
        // text in an integer field, is converted first. A value that cannot be converted throws
        // from here.
        const Variant value =
            CoerceToFieldType(row[static_cast<size_t>(i)], def.DataType, def.Size);
        // Null is expressed by leaving the attribute out. An empty string is not null and is
        // written as an empty attribute, so the two stay distinct on reading.
        if (!value.isNull())
            xml.writeAttribute(def.Name, valueText(value, def.DataType));
    }
}

} // namespace

TDataPacket TDataPacket::FromXml(const QString& xml) {
    return PacketReader(xml).read();
}

// The text is built in a local string, so an exception from a field or row hands the caller no
// partial document.
QString TDataPacket::ToXml() const {
    QString out;
    QXmlStreamWriter xml(&out);
    xml.writeStartDocument(QStringLiteral("1.0"), true);
    xml.writeStartElement(QStringLiteral("DATAPACKET"));
    xml.writeAttribute(QStringLiteral("Version"), QStringLiteral("2.0"));
    xml.writeStartElement(QStringLiteral("METADATA"));
    xml.writeStartElement(QStringLiteral("FIELDS"));
    // Definitions precede the rows because the reader refuses ROWDATA before METADATA.
    for (const TFieldDef& def : FieldDefs)
        writeField(xml, def);
    xml.writeEndElement();
    // Written empty on every packet; the reader skips it.
    xml.writeEmptyElement(QStringLiteral("PARAMS"));
    xml.writeEndElement();
    xml.writeStartElement(QStringLiteral("ROWDATA"));
    for (const TRow& row : Rows)
        writeRow(xml, FieldDefs, row);
    xml.writeEndElement();
    xml.writeEndElement();
    xml.writeEndDocument();
    if (out.endsWith(QLatin1Char('\n'))) // the writer ends the document with a line break
        out.chop(1);
    return out;
}

} // namespace qv
