// Political-division lookups of the general library with the demo divisions loaded: one
// LocalQuerys call (country, department, municipality and locality names) is one lookup.
// items_per_second is the number of lookups per second on one core.

#include "client/pluginidentity.h"
#include "client/sdcomconnection.h"
#include "lib/divipol.h"
#include "support/demodatabase.h"

#include <array>
#include <benchmark/benchmark.h>
#include <vector>

using namespace qv;

namespace {

using Codes = std::array<Variant, 4>;

Variant smallint(const Variant& v) {
    return Variant::FromInt16(static_cast<int16_t>(v.toInt()));
}

// The lists loaded once, and the codes of every locality and municipality they hold, with
// some that do not exist.
struct Fixture {
    test::DemoDatabase demo;
    SDCOMConnection connection;
    TGnDiviPol lib;
    std::vector<Codes> localities;
    std::vector<Codes> municipalities;

    Fixture() {
        connection.ComputerName = demo.EmbeddedEndpoint();
        connection.ServerGUID = ServerGuid();
        connection.ServerName = ServerName();
        connection.Open();
        connection.Login(QStringLiteral("ANA"), test::DemoDatabase::Password(), 1,
                         QStringLiteral("QVorpane"), {});
        QString a, b, c, d;
        lib.LocalQuerys(connection, 169, 5, 1, 1, a, b, c, d);
        collect(lib.QryLoca, localities, true);
        collect(lib.QryMpio, municipalities, false);
    }

    static void collect(TDataSet& list, std::vector<Codes>& out, bool withLocality) {
        const int pais = list.FieldByName(QStringLiteral("cod_pais")).Index();
        const int dpto = list.FieldByName(QStringLiteral("cod_dpto")).Index();
        const int mpio = list.FieldByName(QStringLiteral("cod_mpio")).Index();
        const int loca = withLocality ? list.FieldByName(QStringLiteral("cod_loca")).Index() : -1;
        for (int r = 0; r < list.VisibleRecordCount(); ++r) {
            const Variant locality =
                withLocality ? smallint(list.VisibleValue(r, loca)) : Variant::Null();
            out.push_back({smallint(list.VisibleValue(r, pais)),
                           smallint(list.VisibleValue(r, dpto)),
                           smallint(list.VisibleValue(r, mpio)), locality});
            if (r % 10 == 0) // a code that no list has
                out.push_back({smallint(list.VisibleValue(r, pais)), Variant::FromInt16(98),
                               Variant::FromInt16(999), Variant::FromInt16(77)});
        }
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

void lookUp(benchmark::State& state, const std::vector<Codes>& codes) {
    Fixture& f = fixture();
    QString pais, dpto, mpio, loca;
    size_t i = 0;
    for (auto _ : state) {
        const Codes& c = codes[i];
        f.lib.LocalQuerys(f.connection, c[0], c[1], c[2], c[3], pais, dpto, mpio, loca);
        benchmark::DoNotOptimize(loca);
        i = i + 1 == codes.size() ? 0 : i + 1;
    }
    state.SetItemsProcessed(state.iterations());
    state.SetLabel(std::to_string(codes.size()) + " codes, lookups per second");
}

void BM_LocalQuerysLocalities(benchmark::State& state) {
    lookUp(state, fixture().localities);
}

void BM_LocalQuerysMunicipalities(benchmark::State& state) {
    lookUp(state, fixture().municipalities);
}

} // namespace

BENCHMARK(BM_LocalQuerysLocalities);
BENCHMARK(BM_LocalQuerysMunicipalities);

BENCHMARK_MAIN();
