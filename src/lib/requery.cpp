/*
 * Brings a dataset in line with a list of positional parameter values, re-opening it only when
 * needed. The current parameters are first compared with the values; on a difference the dataset
 * is closed, given the converted values, checked for unset inputs and opened. Either way the
 * cursor ends on the first record, if there is one.
 */
#include "requery.h"

#include "platform/dataset.h"
#include "platform/error.h"

namespace qv {
namespace {

// An empty list, or an Empty or Null value reached before a difference, answers false, so such a
// call re-opens the dataset even if nothing changed. Parameters beyond the last value are not
// compared.
bool inForce(const TParams& params, const QList<Variant>& values) {
    if (values.isEmpty())
        return false;
    for (int i = 0; i < values.size(); ++i) {
        const Variant& v = values.at(i);
        if (v.isEmptyOrNull())
            return false;
        if (VarCompareValue(params.Items(i).Value(), v) != VarCompare::Equal)
            return false;
    }
    return true;
}

void assignByKind(TParam& p, const Variant& v) {
    switch (v.type()) {
    case VarType::Int16:
        p.SetAsSmallInt(static_cast<int16_t>(v.toInt()));
        return;
    case VarType::Int32:
    case VarType::Int8:
    case VarType::UInt8:
    case VarType::UInt16:
    case VarType::UInt32:
    case VarType::UInt64:
        p.SetAsInteger(v.toInt());
        return;
    case VarType::Single:
    case VarType::Double:
    case VarType::Currency:
        p.SetAsFloat(v.toDouble());
        return;
    case VarType::Date:
        p.SetAsDateTime(v.toDateTime());
        return;
    case VarType::OleStr:
    case VarType::String:
        p.SetAsString(v.toString());
        return;
    default:
        p.SetDataType(ftUnknown); // the parameter takes the value's kind
        p.SetValue(v);
        return;
    }
}

void assign(TParam& p, const Variant& v) {
    switch (p.DataType()) {
    case ftString:
        p.SetAsString(v.toString());
        return;
    case ftSmallint:
        // Only the low 16 bits are kept, so 40000 reaches the parameter as -25536.
        p.SetAsSmallInt(static_cast<int16_t>(static_cast<uint32_t>(v.toInt()) & 0xFFFF));
        return;
    case ftInteger:
    case ftWord:
    case ftLongWord:
    case ftShortint:
    case ftByte:
        p.SetAsInteger(v.toInt());
        return;
    case ftFloat:
    case ftCurrency:
    case ftSingle:
        p.SetAsFloat(v.toDouble());
        return;
    case ftDate:
        p.SetAsDate(v.toDateTime());
        return;
    case ftDateTime:
        p.SetAsDateTime(v.toDateTime());
        return;
    // A declared type not listed above, ftUnknown included, leaves the choice to the kind of the
    // value.
    default:
        assignByKind(p, v);
        return;
    }
}

} // namespace

void TGnReConsulta::ReConsultar(TDataSet& dataset, const QList<Variant>& values, bool force) {
    TParams& params = dataset.Params();
    if (force || !dataset.Active() || !inForce(params, values)) {
        dataset.Close();
        for (int i = 0; i < values.size(); ++i) {
            if (!values.at(i).isEmptyOrNull())
                assign(params.Items(i), values.at(i));
        }
        // Checks the whole list, not just the positions given now: an input that was skipped
        // passes only if it still holds an earlier value. The position in the message counts from
        // 1.
        for (int i = 0; i < params.Count(); ++i) {
            const TParam& p = params.Items(i);
            if (p.ParamType() == ptInput && p.IsNull())
                throw Exception(
                    QStringLiteral("No se ha asignado el parámetro %1 de la consulta %2")
                        .arg(i + 1)
                        .arg(dataset.Name()));
        }
        dataset.Open();
    }
    if (dataset.Active() && !dataset.IsEmpty())
        dataset.First();
}

} // namespace qv
