/*
 * Maps field types and parameter directions to the numbers of the wire protocol, and field types
 * back again. Several field types share one wire number, so the way back gives one representative
 * of each group, not always the type that was sent. Values without a counterpart become the
 * unknown member instead of raising an error.
 */
#include "wirefieldtypes.h"

#include "platform/params.h"
#include "qvorpane.pb.h"

namespace qv {

namespace wire = qvorpane::wire;

int WireFieldTypeOf(TFieldType type) {
    switch (type) {
    case ftString:
    case ftWideString:
        return wire::FIELD_STRING;
    case ftFixedChar:
    case ftFixedWideChar:
        return wire::FIELD_FIXED_CHAR;
    case ftMemo:
    case ftWideMemo:
        return wire::FIELD_MEMO;
    // The 8-bit kinds fit here whether signed or not, as a byte reaches only 255.
    case ftSmallint:
    case ftShortint:
    case ftByte:
        return wire::FIELD_INT16;
    // An unsigned 16-bit word reaches 65535, beyond the 32767 of FIELD_INT16, so it takes the next
    // wider kind.
    case ftInteger:
    case ftWord:
        return wire::FIELD_INT32;
    case ftLargeint:
    // An unsigned 32-bit value reaches 4294967295 and therefore needs the 64-bit kind.
    case ftLongWord:
        return wire::FIELD_INT64;
    case ftAutoInc:
        return wire::FIELD_AUTOINC;
    case ftFloat:
    case ftSingle:
    case ftFMTBcd:
        return wire::FIELD_FLOAT;
    case ftCurrency:
    case ftBCD:
        return wire::FIELD_CURRENCY;
    case ftDate:
        return wire::FIELD_DATE;
    case ftTime:
        return wire::FIELD_TIME;
    case ftDateTime:
    case ftTimeStamp:
        return wire::FIELD_DATETIME;
    case ftBoolean:
        return wire::FIELD_BOOLEAN;
    case ftBlob:
    case ftBytes:
    case ftVarBytes:
        return wire::FIELD_BLOB;
    default:
        return wire::FIELD_UNKNOWN;
    }
}

// For example, ftWord is sent as FIELD_INT32 and comes back as ftInteger, while ftAutoInc has its
// own number and comes back unchanged.
TFieldType FieldTypeOfWire(int wireType) {
    switch (wireType) {
    case wire::FIELD_STRING:
        return ftString;
    case wire::FIELD_FIXED_CHAR:
        return ftFixedChar;
    case wire::FIELD_MEMO:
        return ftMemo;
    case wire::FIELD_INT16:
        return ftSmallint;
    case wire::FIELD_INT32:
        return ftInteger;
    case wire::FIELD_INT64:
        return ftLargeint;
    case wire::FIELD_FLOAT:
        return ftFloat;
    case wire::FIELD_CURRENCY:
        return ftCurrency;
    case wire::FIELD_DATE:
        return ftDate;
    case wire::FIELD_TIME:
        return ftTime;
    case wire::FIELD_DATETIME:
        return ftDateTime;
    case wire::FIELD_BOOLEAN:
        return ftBoolean;
    case wire::FIELD_BLOB:
        return ftBlob;
    case wire::FIELD_AUTOINC:
        return ftAutoInc;
    default:
        return ftUnknown;
    }
}

int WireDirectionOf(int paramType) {
    switch (paramType) {
    case ptInput:
        return wire::PARAM_INPUT;
    case ptOutput:
        return wire::PARAM_OUTPUT;
    case ptInputOutput:
        return wire::PARAM_INPUT_OUTPUT;
    case ptResult:
        return wire::PARAM_RESULT;
    default:
        return wire::PARAM_UNKNOWN;
    }
}

} // namespace qv
