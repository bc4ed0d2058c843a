// Linked into the programs that reach a demo database through "embedded:" endpoints: the
// client does not carry the server, so the connector is installed before main runs.
#include "plugin/embeddedserver.h"

namespace {

const bool installed = [] {
    qv::InstallEmbeddedServer();
    return true;
}();

} // namespace
