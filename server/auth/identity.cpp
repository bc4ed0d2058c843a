/*
 * Checks that the server a client asks for is this one, by comparing the request with the two
 * configured identities, and words the refusal when neither fits.
 */
#include "auth/identity.h"

#include "base/text.h"
#include "qvorpane.pb.h"

namespace qv::server {
namespace {

bool isDcomIdentity(const IdentityConfig& c, const qvorpane::wire::ServerIdentity& asked) {
    return EqualsIgnoringCase(asked.server_guid(), c.dcomClassId) &&
           asked.server_name() == c.dcomName && asked.own_guid().empty() &&
           asked.own_name().empty() && asked.public_key_token().empty();
}

// The same configured GUID and name must come twice, as the server's and as the own pair. Names
// are compared exactly, case included.
bool isNetIdentity(const IdentityConfig& c, const qvorpane::wire::ServerIdentity& asked) {
    return EqualsIgnoringCase(asked.server_guid(), c.netGuid) && asked.server_name() == c.netName &&
           EqualsIgnoringCase(asked.own_guid(), c.netGuid) && asked.own_name() == c.netName &&
           EqualsIgnoringCase(asked.public_key_token(), c.publicKeyToken);
}

} // namespace

std::optional<std::string> MatchIdentity(const IdentityConfig& config,
                                         const qvorpane::wire::ServerIdentity& asked) {
    if (isDcomIdentity(config, asked))
        return config.dcomName;
    if (isNetIdentity(config, asked))
        return config.netName;
    return std::nullopt;
}

std::string IdentityRefusal(const qvorpane::wire::ServerIdentity& asked) {
    return "El servidor no corresponde a la identidad solicitada: " + asked.server_name() + " " +
           asked.server_guid();
}

} // namespace qv::server
