#include "operation.h"
#include "operations.h"
#include "timestamp_text.h"

namespace qv::server {

void BuscarFechaServidor(CallContext&, Invocation& invocation) {
    invocation.result = DateValue(OleDateOfCivil(LocalNow()));
}

} // namespace qv::server
