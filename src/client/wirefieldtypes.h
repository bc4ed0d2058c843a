#pragma once

#include "platform/field.h"

namespace qv {

/// @brief The wire's FieldType number for a field type (and the way back). Kinds the wire
/// does not distinguish travel as their nearest wider kind.
int WireFieldTypeOf(TFieldType type);
TFieldType FieldTypeOfWire(int wireType);

/// @brief The wire's ParamDirection number for a parameter type.
int WireDirectionOf(int paramType);

} // namespace qv
