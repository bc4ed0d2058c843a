/*
 * Runs the server as a child process and learns its address from the line it prints once it
 * listens. Start keeps that address, so a later Start after Stop asks for the same port again.
 */
#include "serverprocess.h"

#include "demodatabase.h"

namespace qv::test {

ServerProcess::ServerProcess(const DemoDatabase& demo) : m_demo(demo) {
    m_process.setProcessChannelMode(QProcess::MergedChannels);
}

ServerProcess::~ServerProcess() {
    Stop();
}

bool ServerProcess::Start() {
    // Port 0 lets the system choose a free port.
    const QString listen = m_endpoint.isEmpty() ? QStringLiteral("127.0.0.1:0") : m_endpoint;
    m_process.start(DemoDatabase::ServerBinary(),
                    {QStringLiteral("serve"), QStringLiteral("--db"), m_demo.DatabaseFile(),
                     QStringLiteral("--listen"), listen, QStringLiteral("--output"),
                     m_demo.Folder() + QStringLiteral("/salida")});
    // The 10 seconds apply to each wait for output, not to the whole start.
    while (m_process.waitForReadyRead(10000)) {
        while (m_process.canReadLine()) {
            const QString line = QString::fromUtf8(m_process.readLine()).trimmed();
            const QString opening = QStringLiteral("escuchando en ");
            if (line.startsWith(opening)) {
                m_endpoint = line.mid(opening.size()).section(QLatin1Char(' '), 0, 0);
                return true;
            }
        }
    }
    return false;
}

void ServerProcess::Stop() {
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.terminate();
    // A server that has not ended 5 seconds after the polite request is killed.
    if (!m_process.waitForFinished(5000)) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

} // namespace qv::test
