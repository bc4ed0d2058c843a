// Draws flag numbers through the library module, for the test of processes drawing at once:
//   log_sequence_worker <database endpoint> <gate file> <count>
// waits until the gate file exists, then prints one number a line.
#include "gnlibre/dtmgnlibre.h"
#include "platform/error.h"
#include "support/pgcluster.h"

#include <QFile>
#include <QString>
#include <chrono>
#include <cstdio>
#include <thread>

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s <database endpoint> <gate file> <count>\n", argv[0]);
        return 2;
    }
    try {
        qv::TDtmGnLibre lib;
        qv::test::ConfigureEndpoint(lib.DBGnLibre, QString::fromLocal8Bit(argv[1]));
        lib.DBGnLibre.Params().SetValue(QStringLiteral("BUSY_TIMEOUT"), QStringLiteral("60000"));
        lib.DBGnLibre.Open();
        const qv::Variant request =
            qv::VarArrayOf({qv::Variant(1), qv::Variant("GN_DLOGF"), qv::Variant("RMT_FLAG")});
        while (!QFile::exists(QString::fromLocal8Bit(argv[2])))
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const int count = std::atoi(argv[3]);
        for (int i = 0; i < count; ++i)
            std::printf("%d\n", lib.GenerarRMT(request));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
