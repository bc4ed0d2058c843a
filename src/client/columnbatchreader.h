#pragma once

#include "platform/columnstore.h"

namespace qvorpane::wire {
class ColumnBatch;
}

namespace qv {

/// @brief Appends the rows of a batch in column form to `store`, a column per field.
///
/// Values go straight into the typed columns: no variant is made for a number, and each
/// distinct text of a batch is looked up once.
/// @throws Exception (Transport) "Paquete de datos no válido: <reason>" for a batch whose
/// columns do not match the store or whose arrays do not hold the values its rows need.
void AppendColumnBatch(const qvorpane::wire::ColumnBatch& batch, TColumnStore& store);

} // namespace qv
