// The database error log on SQLite: lines per second in direct mode (one row per identity,
// each line appended to it) and in cache mode (one row per line, written fifty at a time).
#include "gnlibre/dtmgnlibre.h"
#include "sql/sdatabase.h"

#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <memory>

namespace {

constexpr int kLines = 10000;

const char* const kSchema[] = {
    "CREATE TABLE GN_PROGR (COD_PROG CHAR(8) NOT NULL PRIMARY KEY, NOM_PROG VARCHAR(60))",
    "INSERT INTO GN_PROGR (COD_PROG) VALUES ('QVORPANE')",
    "CREATE TABLE GN_DLOGE (ACT_USUA VARCHAR(8) NOT NULL, ACT_HORA TIMESTAMP NOT NULL, "
    "ACT_ESTA CHAR(1) NOT NULL, COD_EMPR SMALLINT NOT NULL, RMT_LOGP INTEGER NOT NULL, "
    "COD_USUA CHAR(8) NOT NULL, COD_PROG CHAR(8) NOT NULL, FEC_PROC TIMESTAMP NOT NULL, "
    "RMT_ERRO INTEGER NOT NULL PRIMARY KEY, RMT_THRD INTEGER NOT NULL, TXT_ERRO TEXT)",
    "CREATE INDEX GN_DLOGE_LOG ON GN_DLOGE (COD_EMPR, RMT_LOGP, RMT_THRD)",
};

// A fresh database file with the log's tables and a connection to it.
struct Database {
    QTemporaryDir dir;
    qv::SDatabase db;

    Database() {
        db.SetDriverID(QStringLiteral("SQLITE"));
        db.Params().SetValue(QStringLiteral("DATABASE"), dir.filePath(QStringLiteral("log.db")));
        for (const char* statement : kSchema)
            db.ExecSQL(QString::fromLatin1(statement));
    }
};

void writeLines(benchmark::State& state, bool cached) {
    const QString message = QStringLiteral("El empleado 1234567 no tiene centro de costo asignado");
    for (auto _ : state) {
        state.PauseTiming();
        auto database = std::make_unique<Database>();
        auto lib = std::make_unique<qv::TDtmGnLibre>();
        const auto open =
            cached ? &qv::TDtmGnLibre::InicLogCache
                   : static_cast<void (qv::TGnLogErrores::*)(
                         const QString&, int16_t, int32_t, qv::SDatabase&, const QString&,
                         qv::TDateTime, const QString&, int32_t)>(&qv::TGnLogErrores::InicLog);
        ((*lib).*open)(QStringLiteral("QVorpane"), 1, 77, database->db, QStringLiteral("ANA"),
                       qv::EncodeDate(2024, 1, 31), QString(), 0);
        state.ResumeTiming();
        for (int i = 0; i < kLines; ++i)
            lib->GrabarLog(qv::Variant(i), message);
        lib->AplicarLogCache();
    }
    state.SetItemsProcessed(state.iterations() * kLines);
    state.counters["lines_per_second"] =
        benchmark::Counter(double(state.iterations() * kLines), benchmark::Counter::kIsRate);
}

void BM_ErrorLogDirectMode(benchmark::State& state) {
    writeLines(state, false);
}
BENCHMARK(BM_ErrorLogDirectMode)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

void BM_ErrorLogCacheMode(benchmark::State& state) {
    writeLines(state, true);
}
BENCHMARK(BM_ErrorLogCacheMode)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
