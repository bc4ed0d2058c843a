/*
 * Builds small isolated networks by running the `ip` and `nft` commands, one child process per
 * step. The constructor makes a namespace and a veth pair for each index, and a failed step
 * removes what was already made, so the object ends up with the full set or with none. CutOff and
 * Restore then load and delete one nftables table inside a namespace. The list of names is the
 * shared state: it says which namespaces exist and what the destructor has to delete.
 */
#include "netnamespaces.h"

#include <QProcess>
#include <unistd.h>

namespace qv::test {
namespace {

// Runs a command; its output on failure goes to `why` (when given).
bool run(const QStringList& words, QString* why = nullptr, const QByteArray& input = {}) {
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(words.first(), words.mid(1));
    // A program that cannot be started gets its own message, as there is no output to quote.
    if (!process.waitForStarted(5000)) {
        if (why)
            *why = words.first() + QStringLiteral(" cannot be run");
        return false;
    }
    if (!input.isEmpty())
        process.write(input);
    // End of input: `nft -f -` reads its rules up to here and would otherwise keep waiting.
    process.closeWriteChannel();
    process.waitForFinished(10000);
    const bool ok = process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    if (!ok && why)
        *why = words.join(QLatin1Char(' ')) + QStringLiteral(": ") +
               QString::fromLocal8Bit(process.readAll()).trimmed();
    return ok;
}

// Linux limits interface names to 15 characters. With process id 4194304 and index 0 the name is
// "qv4194304n0h", 12 characters long.
QString hostLink(const QString& name) {
    return name + QStringLiteral("h");
}

const QString kTable = QStringLiteral("qvcorte");

} // namespace

NetNamespaces::NetNamespaces(int count, QString* whyNot) {
    if (::geteuid() != 0) {
        *whyNot = QStringLiteral("network namespaces need root");
        return;
    }
    // The process id keeps the names of test programs running at the same time apart.
    const QString base = QStringLiteral("qv%1n").arg(::getpid());
    for (int i = 0; i < count; ++i) {
        const QString name = base + QString::number(i);
        const QString inside = name + QStringLiteral("n");
        if (!run({QStringLiteral("ip"), QStringLiteral("netns"), QStringLiteral("add"), name},
                 whyNot)) {
            dropAll();
            return;
        }
        // Noted as soon as the namespace exists, so that dropAll also removes it when one of the
        // steps below fails.
        m_names << name;
        const QString nsExec = QStringLiteral("ip netns exec ") + name + QLatin1Char(' ');
        // The order matters: the pair is made on the host side, and its inner end is moved before
        // it gets an address, because an interface loses its addresses when it changes namespace.
        // Each step is split at single blanks, so no word may contain one.
        const QStringList steps = {
            QStringLiteral("ip link add %1 type veth peer name %2").arg(hostLink(name), inside),
            QStringLiteral("ip link set %1 netns %2").arg(inside, name),
            QStringLiteral("ip addr add %1/24 dev %2").arg(HostAddress(i), hostLink(name)),
            QStringLiteral("ip link set %1 up").arg(hostLink(name)),
            nsExec + QStringLiteral("ip addr add %1/24 dev %2").arg(Address(i), inside),
            nsExec + QStringLiteral("ip link set %1 up").arg(inside),
            nsExec + QStringLiteral("ip link set lo up"),
        };
        for (const QString& step : steps) {
            if (!run(step.split(QLatin1Char(' ')), whyNot)) {
                dropAll();
                return;
            }
        }
    }
}

NetNamespaces::~NetNamespaces() {
    dropAll();
}

// A namespace takes its end of the pair, and so the whole pair, with it.
void NetNamespaces::dropAll() {
    for (const QString& name : m_names)
        run({QStringLiteral("ip"), QStringLiteral("netns"), QStringLiteral("del"), name});
    m_names.clear();
}

QString NetNamespaces::HostAddress(int i) {
    return QStringLiteral("10.231.%1.1").arg(i);
}

QString NetNamespaces::Address(int i) {
    return QStringLiteral("10.231.%1.2").arg(i);
}

QStringList NetNamespaces::Exec(int i) const {
    // `i` must be below the number of namespaces made, as at() does not accept an index out of
    // range.
    return {QStringLiteral("ip"), QStringLiteral("netns"), QStringLiteral("exec"), m_names.at(i)};
}

bool NetNamespaces::CutOff(int i, const std::vector<int>& ports, QString* whyNot) const {
    QStringList list;
    for (int port : ports)
        list << QString::number(port);
    // Ports 5432 and 8080 give "tcp dport { 5432, 8080 } drop". Dropped packets get no reply, so a
    // connection appears to hang instead of being refused. Other traffic passes by the accept
    // policy.
    const QString rules =
        QStringLiteral("table inet %1 {\n  chain salida {\n    type filter hook output priority "
                       "0; policy accept;\n    ip daddr %2 tcp dport { %3 } drop\n  }\n}\n")
            .arg(kTable, HostAddress(i), list.join(QStringLiteral(", ")));
    return run(Exec(i) +
                   QStringList{QStringLiteral("nft"), QStringLiteral("-f"), QStringLiteral("-")},
               whyNot, rules.toUtf8());
}

bool NetNamespaces::Restore(int i) const {
    // Deleting the table takes its chain and rules with it, including those of repeated CutOff
    // calls.
    return run(Exec(i) + QStringList{QStringLiteral("nft"), QStringLiteral("delete"),
                                     QStringLiteral("table"), QStringLiteral("inet"), kTable});
}

} // namespace qv::test
