// Round trips of the client over the embedded (in-process) server and over TCP loopback:
// a small Invoke, opening a provider of 100,000 rows, and listing and counting 100,000
// interface records as the process form does (dataset + grid model).

#include "client/pluginidentity.h"
#include "client/sclientdataset.h"
#include "client/sdcomconnection.h"
#include "framework/datasource.h"
#include "framework/dbgrid.h"
#include "platform/datetime.h"
#include "support/demodatabase.h"

#include <QApplication>
#include <QProcess>
#include <benchmark/benchmark.h>
#include <memory>

using namespace qv;

namespace {

// The fixture adds this many records, BM_OpenProvider100k checks its listing against the same
// number, and the grid benchmark reads row kRows - 1, so all three change together.
constexpr int kRows = 100000;

// Members are destroyed in reverse order and the destructor body runs before that, so the server
// process is told to stop while demo, whose database file it was started on, still exists.
struct Fixture {
    test::DemoDatabase demo;
    QProcess server;
    QString tcpEndpoint;

    Fixture() {
        demo.AddRecords(kRows);
        startTcpServer();
    }
    ~Fixture() {
        server.terminate();
        server.waitForFinished(5000);
    }

    void startTcpServer() {
        // Merged, so the announcement is found whether the server writes it to standard output or
        // to standard error.
        server.setProcessChannelMode(QProcess::MergedChannels);
        server.start(test::DemoDatabase::ServerBinary(),
                     {QStringLiteral("serve"), QStringLiteral("--db"), demo.DatabaseFile(),
                      QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0"),
                      QStringLiteral("--output"), demo.Folder() + QStringLiteral("/salida-tcp")});
        while (server.waitForReadyRead(10000)) {
            const QString line = QString::fromUtf8(server.readLine()).trimmed();
            const QString opening = QStringLiteral("escuchando en ");
            if (line.startsWith(opening)) {
                tcpEndpoint = line.mid(opening.size());
                return;
            }
        }
    }
};

Fixture& fixture() {
    // Built on the first call, which comes from a running benchmark and so after main has created
    // the QApplication. Later calls share the same database and server.
    static Fixture f;
    return f;
}

std::unique_ptr<SDCOMConnection> connect(const QString& endpoint) {
    auto c = std::make_unique<SDCOMConnection>();
    c->ComputerName = endpoint;
    c->ServerGUID = ServerGuid();
    c->ServerName = ServerName();
    c->Open();
    c->Login(QStringLiteral("ANA"), test::DemoDatabase::Password(), 1, QStringLiteral("QVorpane"),
             {});
    return c;
}

QString endpointOf(int transport) {
    return transport == 0 ? fixture().demo.EmbeddedEndpoint() : fixture().tcpEndpoint;
}

void records(SClientDataSet& ds, SDCOMConnection& c) {
    ds.SetRemoteServer(&c);
    ds.SetProviderName(QStringLiteral("DtsPNmSapMc"));
    ds.SetCommandText(QStringLiteral("SELECT * \nFROM NM_SAPMC\nWHERE COD_EMPR = :P_COD_EMPR\n"
                                     "  AND FEC_PROC = :P_FEC_PROC"));
    // The parameter names must match the :P_ markers of the command text, and the values must
    // select exactly the kRows added records, or the row count check fails.
    ds.Params().CreateParam(ftSmallint, QStringLiteral("P_COD_EMPR"), ptInput).SetAsSmallInt(1);
    ds.Params()
        .CreateParam(ftDateTime, QStringLiteral("P_FEC_PROC"), ptInput)
        .SetAsDateTime(EncodeDate(2030, 1, 31));
}

void BM_Invoke(benchmark::State& state) {
    // Connecting and logging in stay outside the loop, so only the call is timed.
    auto c = connect(endpointOf(static_cast<int>(state.range(0))));
    for (auto _ : state)
        benchmark::DoNotOptimize(c->AppServer().Call(QStringLiteral("BuscarFechaServidor")));
    state.SetLabel(state.range(0) == 0 ? "in process" : "tcp loopback");
}

void BM_OpenProvider100k(benchmark::State& state) {
    auto c = connect(endpointOf(static_cast<int>(state.range(0))));
    for (auto _ : state) {
        // A new dataset on each pass makes every pass pay for a full open; its destruction is
        // timed too.
        SClientDataSet ds(QStringLiteral("QryNmSapMc"));
        records(ds, *c);
        ds.Open();
        if (ds.RecordCount() != kRows)
            state.SkipWithError("wrong row count");
    }
    // Three passes of 100,000 rows report 300,000 items, which the library turns into rows per
    // second.
    state.SetItemsProcessed(state.iterations() * kRows);
    state.SetLabel(state.range(0) == 0 ? "in process" : "tcp loopback");
}

// What the form does: open through the data source that feeds the grid, then count.
void BM_ListAndCount100kInGrid(benchmark::State& state) {
    auto c = connect(endpointOf(0));
    for (auto _ : state) {
        SClientDataSet ds(QStringLiteral("QryNmSapMc"));
        records(ds, *c);
        TDataSource source;
        source.SetDataSet(&ds);
        TDBGrid grid;
        grid.SetColumns(
            {{QStringLiteral("FEC_DOCU"), 64, {}}, {QStringLiteral("VAL_TRAN"), -1, {}}});
        // Attached before Open, so the timing includes what the grid does as the dataset opens.
        grid.SetDataSource(&source);
        ds.Open();
        benchmark::DoNotOptimize(grid.model()->rowCount());
        // Row 99,999, column 1: the last record's VAL_TRAN.
        benchmark::DoNotOptimize(grid.model()->data(grid.model()->index(kRows - 1, 1)));
        // Unhooked from the grid back to the dataset while all three objects are alive.
        grid.SetDataSource(nullptr);
        source.SetDataSet(nullptr);
    }
}

} // namespace

BENCHMARK(BM_Invoke)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
// A fixed three passes, instead of letting the library choose the number.
BENCHMARK(BM_OpenProvider100k)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ListAndCount100kInGrid)->Unit(benchmark::kMillisecond)->Iterations(3);

int main(int argc, char** argv) {
    // Must precede the QApplication, which picks its platform plugin when constructed; offscreen
    // needs no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
