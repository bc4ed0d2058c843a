#include "demodatabase.h"

#include <QDir>
#include <QProcess>
#include <QProcessEnvironment>

#include <stdexcept>

namespace qv::test {

QString DemoDatabase::ServerBinary() { return QStringLiteral(QV_SERVER_BINARY); }

DemoDatabase::DemoDatabase() {
    if (!m_dir.isValid())
        throw std::runtime_error("no temporary folder");
    QDir().mkpath(PublicFolder());
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QV_DEMO_PASSWORD"), Password());
    process.setProcessEnvironment(env);
    process.start(ServerBinary(), {QStringLiteral("init-demo"), QStringLiteral("--db"),
                                   DatabaseFile(), QStringLiteral("--public-folder"),
                                   PublicFolder()});
    if (!process.waitForFinished(120000) || process.exitCode() != 0)
        throw std::runtime_error("init-demo failed: " +
                                 process.readAllStandardError().toStdString());
}

} // namespace qv::test
