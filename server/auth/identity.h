#pragma once

#include <optional>
#include <string>

namespace qvorpane::wire {
class ServerIdentity;
}

namespace qv::server {

/// @brief The identities this server answers to: its DCOM class id and name, and its .NET
/// GUID, name and public key token. The defaults are the deployment's; the client uses the
/// same.
struct IdentityConfig {
    std::string dcomClassId = "{6C1F2A53-3F0E-4D3B-9E0A-5A7B2C9D1E47}";
    std::string dcomName = "QVorpane.QVorpaneDmr";
    std::string netGuid = "{0B8E6D2C-71A4-4F5E-8C3D-2E9F1A6B7C58}";
    std::string netName = "QVorpaneBD.QVorpane";
    std::string publicKeyToken = "9f2c4e6a8b1d3f57";
};

/// @brief The name of the identity asked for when it is one of this server's: the DCOM
/// identity (class id and name, no own pair, no token) or the .NET identity (GUID and name
/// in both pairs, and the token). GUIDs and the token are compared ignoring case.
std::optional<std::string> MatchIdentity(const IdentityConfig& config,
                                         const qvorpane::wire::ServerIdentity& asked);

/// @brief "El servidor no corresponde a la identidad solicitada: <name> <guid>".
std::string IdentityRefusal(const qvorpane::wire::ServerIdentity& asked);

} // namespace qv::server
