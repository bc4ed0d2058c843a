/*
 * Answers a call with the server's local time as a date value, ignoring arguments.
 */
#include "core/timestamptext.h"
#include "operations/operation.h"
#include "operations/operations.h"

namespace qv::server {

void BuscarFechaServidor(CallContext&, Invocation& invocation) {
    invocation.result = DateValue(OleDateOfCivil(LocalNow()));
}

} // namespace qv::server
