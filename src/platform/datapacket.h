#pragma once

#include "columnstore.h"
#include "field.h"

#include <QString>
#include <vector>

namespace qv {

/// @brief The data of a dataset as it travels: field definitions and rows.
///
/// The in-memory dataset loads and saves it as the platform's XML data packet, and the
/// wire layer fills it from a provider of the application server.
///
/// XML form (what ToXml writes and FromXml reads):
/// @code
/// <?xml version="1.0" standalone="yes"?><DATAPACKET Version="2.0"><METADATA><FIELDS>
/// <FIELD attrname="TXT_ERRO" fieldtype="string" WIDTH="1024"/>...</FIELDS><PARAMS/>
/// </METADATA><ROWDATA><ROW TXT_ERRO="..."/>...</ROWDATA></DATAPACKET>
/// @endcode
/// Field types, as `fieldtype` [`SUBTYPE`]: ftString "string" (WIDTH = Size), ftFixedChar
/// "string" "FixedChar", ftWideString "string.uni" (WIDTH = 2 × Size, in bytes as the
/// platform counts it), ftFixedWideChar "string.uni" "FixedChar", ftMemo "bin.hex" "Text",
/// ftWideMemo "bin.hex" "WideText", ftBlob "bin.hex" "Binary", ftVarBytes "bin.hex"
/// "Binary" with WIDTH, ftBytes "bin.hex" with WIDTH and no subtype, ftShortint "i1",
/// ftSmallint "i2", ftInteger "i4", ftAutoInc "i4" "Autoinc", ftLargeint "i8", ftByte
/// "ui1", ftWord "ui2", ftLongWord "ui4", ftFloat "r8", ftSingle "r4", ftCurrency "r8"
/// "Money", ftBCD "fixed" and ftFMTBcd "fixedFMT" (DECIMALS = Size, WIDTH = Precision),
/// ftDate "date", ftTime "time", ftDateTime "dateTime", ftTimeStamp "SQLdateTime", ftBoolean
/// "boolean". Other "bin.hex" subtypes read as ftBlob. `required="true"` and
/// `readonly="true"` mark those attributes; provider flags other than the default travel as
/// a child `<PARAM Name="PROVFLAGS" Value="n" Type="i4"/>` of the FIELD.
///
/// Row values, one attribute per non-null field (a missing attribute is Null): text as it
/// stands, escaped as XML; integers in decimal; floating and fixed-point numbers with a
/// point and no grouping (the shortest text that reads back as the same number); dates
/// "yyyymmdd"; times "hh:nn:sszzz" (seconds followed by three digits of milliseconds, as
/// "14:05:09250"); date-times "yyyymmddThh:nn:sszzz"; booleans "TRUE"/"FALSE"; memos and
/// bytes in base64 (Text memos as UTF-8, WideText memos as UTF-16 little-endian). Other
/// attributes of a ROW (RowState) are ignored.
struct TDataPacket {
    TFieldDefs FieldDefs;
    /// @brief One value per field definition, in definition order; Null where there is none.
    std::vector<TRow> Rows;
    /// @brief The rows in column form instead, as a provider's stream fills them: used when
    /// it has columns, and Rows is then empty.
    TColumnStore Columns;

    /// @brief Reads an XML data packet.
    /// @throws Exception (DataPacket) "Paquete de datos no válido: <reason>" when the text is
    /// not XML, lacks DATAPACKET, METADATA or FIELDS, names an unknown field type, or holds a
    /// row value that does not read as its field's type.
    static TDataPacket FromXml(const QString& xml);

    /// @brief Writes the packet as XML; each value is first converted to its field's type
    /// (CoerceToFieldType).
    /// @throws Exception (DataPacket) for a field of type ftUnknown, which has no name in the
    /// packet, or a row whose width differs from the field definitions; the conversion
    /// errors of a value that does not convert.
    QString ToXml() const;
};

} // namespace qv
