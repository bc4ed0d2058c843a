/*
 * Logs the protocol and server a client announces, along with its peer, and answers 0 whatever
 * they are; an argument that yields no text is logged as empty.
 */
#include "base/server_log.h"
#include "context/server_context.h"
#include "operations/operation.h"
#include "operations/operations.h"

namespace qv::server {

void SetAppserver(CallContext& call, Invocation& invocation) {
    const std::string protocol = TextOfValue(invocation.argument(0)).value_or("");
    const std::string server = TextOfValue(invocation.argument(1)).value_or("");
    call.server.log().write("Set_Appserver protocol='" + LogText(protocol) + "' server='" +
                            LogText(server) + "' peer=" + call.peer);
    invocation.result = Int32Value(0);
}

} // namespace qv::server
