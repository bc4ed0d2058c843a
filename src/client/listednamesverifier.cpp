/*
 * Decides whether a server's TLS certificate names one of a fixed list of hosts. Verify copies the
 * names out of gRPC's request and tries each host in turn through CertificateNamesHost, which
 * holds the whole matching rule and works on plain strings. The host list is set at construction
 * and only read afterwards.
 */
#include "listednamesverifier.h"

#include <arpa/inet.h>
#include <cstring>
#include <grpcpp/security/tls_certificate_verifier.h>
#include <netinet/in.h>

namespace qv {
namespace {

// The address's bytes, or empty when `text` is not an IP address.
QByteArray addressBytes(const QString& text) {
    // Bytes are compared instead of text so that "::1" equals "0:0:0:0:0:0:0:1". IPv4 gives 4
    // bytes and IPv6 gives 16, so the families never match each other.
    const QByteArray latin = text.trimmed().toLatin1();
    in6_addr v6{};
    if (::inet_pton(AF_INET6, latin.constData(), &v6) == 1)
        return {reinterpret_cast<const char*>(&v6), sizeof v6};
    in_addr v4{};
    if (::inet_pton(AF_INET, latin.constData(), &v4) == 1)
        return {reinterpret_cast<const char*>(&v4), sizeof v4};
    return {};
}

// "*.example.org" stands for one label: "a.example.org", not "example.org" nor "a.b.example.org".
bool dnsNameMatches(const QString& pattern, const QString& host) {
    if (pattern.compare(host, Qt::CaseInsensitive) == 0)
        return true;
    if (!pattern.startsWith(QLatin1String("*.")))
        return false;
    const int dot = host.indexOf(QLatin1Char('.'));
    // For "a.example.org" the first dot is at 1, and ".example.org" is compared with the pattern
    // less its star. A host without a dot, or starting with one, fails dot > 0.
    return dot > 0 && host.mid(dot).compare(pattern.mid(1), Qt::CaseInsensitive) == 0;
}

QStringList texts(const std::vector<grpc::string_ref>& names) {
    QStringList list;
    for (const grpc::string_ref& name : names)
        list << QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));
    return list;
}

class ListedNames final : public grpc::experimental::ExternalCertificateVerifier {
  public:
    explicit ListedNames(QStringList hosts) : m_hosts(std::move(hosts)) {}

    bool Verify(grpc::experimental::TlsCustomVerificationCheckRequest* request,
                std::function<void(grpc::Status)> /*callback*/, grpc::Status* status) override {
        const QStringList dns = texts(request->dns_names());
        const QStringList ips = texts(request->ip_names());
        const grpc::string_ref cn = request->common_name();
        const QString commonName = QString::fromUtf8(cn.data(), static_cast<qsizetype>(cn.size()));
        for (const QString& host : m_hosts) {
            if (CertificateNamesHost(dns, ips, commonName, host)) {
                *status = grpc::Status::OK;
                return true;
            }
        }
        *status = grpc::Status(
            grpc::StatusCode::UNAUTHENTICATED,
            "el certificado del servidor no nombra a ninguno de los servidores de la lista");
        // True means the check finished synchronously, for a refusal too; the verdict is in
        // *status and the callback stays unused.
        return true;
    }

    // Verify decides before it returns, so nothing is left pending to cancel.
    void Cancel(grpc::experimental::TlsCustomVerificationCheckRequest*) override {}

  private:
    QStringList m_hosts;
};

} // namespace

bool CertificateNamesHost(const QStringList& dnsNames, const QStringList& ipNames,
                          const QString& commonName, const QString& host) {
    const QByteArray address = addressBytes(host);
    if (!address.isEmpty()) {
        for (const QString& ip : ipNames) {
            if (addressBytes(ip) == address)
                return true;
        }
        // An IP host is settled by the IP entries alone; no DNS or common name can replace them.
        return false;
    }
    for (const QString& name : dnsNames) {
        if (dnsNameMatches(name, host))
            return true;
    }
    // A single DNS or IP entry is enough to rule the common name out.
    return dnsNames.isEmpty() && ipNames.isEmpty() && dnsNameMatches(commonName, host);
}

std::shared_ptr<grpc::experimental::CertificateVerifier>
ListedNamesVerifier(const QStringList& hosts) {
    return grpc::experimental::ExternalCertificateVerifier::Create<ListedNames>(hosts);
}

} // namespace qv
