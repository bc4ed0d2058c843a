// Time and peak memory of fetching a large generated file from the embedded server.
// Memory is the process's high-water mark (VmHWM, reset through /proc/self/clear_refs)
// above its resident size before the fetch, against the file's size.
#include "client/pluginidentity.h"
#include "client/sdcomconnection.h"
#include "support/demodatabase.h"
#include "transfer/filetransfer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <fstream>
#include <memory>
#include <string>

namespace {

constexpr double kMiB = 1024.0 * 1024.0;

// A /proc/self/status figure in bytes ("VmRSS", "VmHWM").
double statusBytes(const std::string& key) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(key + ":", 0) == 0)
            return std::stod(line.substr(key.size() + 1)) * 1024.0;
    }
    return 0;
}

void resetHighWaterMark() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

// The server's output file of `size` bytes, written a piece at a time.
QString writeServerFile(const qv::test::DemoDatabase& demo, qint64 size) {
    const QString path = QDir(demo.Folder()).filePath(QStringLiteral("salida/grande.txt"));
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    QByteArray piece(1 << 20, 'A');
    for (qint64 written = 0; written < size; written += piece.size()) {
        piece[0] = char('A' + (written >> 20) % 26);
        file.write(piece.constData(), std::min<qint64>(piece.size(), size - written));
    }
    file.close();
    demo.RegisterOutput(path); // as if a run of ANA had written it
    return path;
}

void BM_GetFileServer(benchmark::State& state) {
    const qint64 size = state.range(0) * (1 << 20);
    qv::test::DemoDatabase demo;
    qv::SDCOMConnection connection;
    connection.ComputerName = demo.EmbeddedEndpoint();
    connection.ServerGUID = qv::ServerGuid();
    connection.ServerName = qv::ServerName();
    connection.Open();
    connection.Login(QStringLiteral("ANA"), qv::test::DemoDatabase::Password(), 1,
                     QStringLiteral("QVorpane"), QStringLiteral("PELMAR"));
    const QString serverPath = writeServerFile(demo, size);
    QTemporaryDir local;
    const QString localPath = local.filePath(QStringLiteral("grande.txt"));

    double worstPeak = 0;
    for (auto _ : state) {
        const double before = statusBytes("VmRSS");
        resetHighWaterMark();
        QString error;
        if (!qv::GetFileServer(serverPath, localPath, connection, error))
            state.SkipWithError(error.toStdString().c_str());
        worstPeak = std::max(worstPeak, statusBytes("VmHWM") - before);
    }
    state.SetBytesProcessed(state.iterations() * size);
    state.counters["file_MiB"] = double(size) / kMiB;
    state.counters["peak_above_start_MiB"] = worstPeak / kMiB;
    state.counters["peak_per_file_size"] = worstPeak / double(size);
}
BENCHMARK(BM_GetFileServer)->Arg(20)->Arg(200)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

BENCHMARK_MAIN();
