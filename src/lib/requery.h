#pragma once

#include "platform/variant.h"

#include <QList>

namespace qv {

class TDataSet;

/// @brief Re-opening a parameterised dataset with new positional parameter values.
class TGnReConsulta {
  public:
    /// @brief Opens `dataset` with value i given to parameter i (by position), unless it is
    /// open and every value is already in force (the cursor then only returns to the first
    /// record); with `force` it always re-opens. Empty and Null values keep the parameter's
    /// value. The conversion follows the parameter's declared type, else the value's kind.
    /// Works for client datasets and direct queries alike (both keep their parameters in
    /// the dataset's parameter list).
    /// @throws Exception (General) "No se ha asignado el parámetro %d de la consulta %s" for
    /// an input parameter left Null (the dataset stays closed); conversion errors; the list's
    /// index error for a value without a parameter; the errors of opening.
    static void ReConsultar(TDataSet& dataset, const QList<Variant>& values, bool force = false);
};

} // namespace qv
