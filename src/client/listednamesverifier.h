#pragma once

#include <QStringList>
#include <memory>

namespace grpc::experimental {
class CertificateVerifier;
}

namespace qv {

/// @brief The server-name check of a TLS channel that balances over several servers: the
/// channel has no one name to check, so a certificate (already found signed by the trusted
/// roots) is accepted when it names one of `hosts`: a DNS name of it, equal or matching a
/// wildcard of its first label, an IP address of it, or, without either, its common name.
std::shared_ptr<grpc::experimental::CertificateVerifier>
ListedNamesVerifier(const QStringList& hosts);

/// @brief True when a certificate with these names names `host` (the rule above).
bool CertificateNamesHost(const QStringList& dnsNames, const QStringList& ipNames,
                          const QString& commonName, const QString& host);

} // namespace qv
