#pragma once

#include "demodatabase.h"

#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>

namespace qv::test {

inline QByteArray ReadAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A file's lines, each without its second field (the line's number in its document), sorted:
// PostgreSQL keeps rows where they fit, not in the order they were written, so a document's
// lines may come in another order there than on SQLite.
inline QStringList LinesWithoutTheirNumber(const QByteArray& file) {
    QStringList lines = QString::fromUtf8(file).split(QLatin1Char('\n'));
    for (QString& line : lines) {
        QStringList fields = line.split(QLatin1Char('\t'));
        if (fields.size() > 1)
            fields.removeAt(1);
        line = fields.join(QLatin1Char('\t'));
    }
    lines.sort();
    return lines;
}

// Runs the server's program with `arguments`; its exit code, and what it printed in `printed`.
inline int RunServerProgram(const QStringList& arguments, QString* printed = nullptr) {
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QV_DEMO_PASSWORD"), DemoDatabase::Password());
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(DemoDatabase::ServerBinary(), arguments);
    if (!process.waitForFinished(120000))
        return -1;
    if (printed)
        *printed = QString::fromUtf8(process.readAll());
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

// The demo data put into `database` (a file or a PostgreSQL URI) by the server's init-demo,
// the companies' public folder being `publicFolder`; as RunServerProgram.
inline int InitDemo(const QString& database, const QString& publicFolder,
                    QString* printed = nullptr) {
    return RunServerProgram({QStringLiteral("init-demo"), QStringLiteral("--db"), database,
                             QStringLiteral("--public-folder"), publicFolder},
                            printed);
}

} // namespace qv::test
