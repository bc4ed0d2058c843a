/*
 * Checks the progress monitor of a long run, from the registry row in GN_RGPRO to the gauge and
 * labels on screen. IniciarEstado resets the display, ActualizarEstado reads the row through the
 * server, shows it and arms a timer that repeats the refresh, TerminarEstado shows the end and
 * stops the timer, and LiberarEstado frees the monitor. There is one monitor at a time, reached
 * through EstTimer(), so every test has to release it. The tests share a demo database, a
 * connection and a login, and they replace the pauses and the server clock through hooks.
 */
#include "client/pluginidentity.h"
#include "client/sclientdataset.h"
#include "client/sdcomconnection.h"
#include "framework/gauge.h"
#include "framework/messagedisplay.h"
#include "lib/stopwatch.h"
#include "monitor/estproc.h"
#include "platform/datetime.h"
#include "platform/error.h"
#include "platform/formatsettings.h"
#include "support/demodatabase.h"
#include "support/recordingdisplay.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTimer>
#include <QVariant>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <vector>

using namespace qv;

namespace {

using test::RecordingDisplay;

// Red is the low byte and green the next one, with blue left at zero: rgb(2, 255) is 2 + 255 * 256
// = 65282.
constexpr uint32_t rgb(int red, int green) {
    return uint32_t(red) + uint32_t(green) * 256;
}

// A fixed clock makes the elapsed time exact. The value counts days, with the time of day as the
// fraction.
const TDateTime kServerNow = EncodeDate(2024, 1, 31) + EncodeTime(15, 30, 0, 0);

// One row of GN_RGPRO as the server's generation would leave it.
struct Registro {
    std::optional<int> codEmpl; ///< null when unset
    QString nomEmpl;
    int numRgpr = 0;
    int nroRegi = 0;
    QString desRgpr;
};

class EstProcTest : public testing::Test {
  protected:
    // Runs once for the whole suite. The endpoint, GUID and name are set before Open, and the
    // session number that Login returns is the key under which the tests write their registry
    // rows.
    static void SetUpTestSuite() {
        demo = new test::DemoDatabase;
        connection = new SDCOMConnection;
        connection->ComputerName = demo->EmbeddedEndpoint();
        connection->ServerGUID = ServerGuid();
        connection->ServerName = ServerName();
        connection->Open();
        sessionId = connection
                        ->Login(QStringLiteral("ANA"), test::DemoDatabase::Password(), 1,
                                QStringLiteral("QVorpane"), QStringLiteral("PELMAR"))
                        .sessionId;
    }
    static void TearDownTestSuite() {
        // The connection goes first because it uses the database's embedded endpoint.
        delete connection;
        connection = nullptr;
        delete demo;
        demo = nullptr;
    }

    void SetUp() override {
        // The first hook stands in for the pauses and only notes their length; the second gives
        // the server's time. The first captures this fixture, so TearDown must put the previous
        // hooks back before the fixture is gone.
        previousHooks = SetMonitorHooks({[this](int ms) { sleeps.push_back(ms); },
                                         [](SDCOMConnection*) { return kServerNow; }});
        previousDisplay = SetMessageDisplay(display);
        sql(QStringLiteral("DELETE FROM GN_RGPRO"));
    }
    void TearDown() override {
        // The monitor is global and shows its data in this fixture's labels, so it is released
        // while they still exist. It also lets the next test start without a monitor.
        LiberarEstado();
        SetMonitorHooks(previousHooks);
        SetMessageDisplay(previousDisplay);
    }

    // Changes the demo database behind the server's back.
    static void sql(const QString& statement, const QVariantList& values = {}) {
        {
            // The inner block destroys the query and the handle before removeDatabase, since Qt
            // complains about a connection that is still in use. A failed ASSERT leaves only this
            // helper, not the calling test.
            QSqlDatabase db =
                QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("rgpro"));
            db.setDatabaseName(demo->DatabaseFile());
            ASSERT_TRUE(db.open());
            QSqlQuery q(db);
            ASSERT_TRUE(q.prepare(statement)) << statement.toStdString();
            for (const QVariant& v : values)
                q.addBindValue(v);
            ASSERT_TRUE(q.exec()) << statement.toStdString();
        }
        // Frees the connection name, which the next call registers again.
        QSqlDatabase::removeDatabase(QStringLiteral("rgpro"));
    }

    // A registry row of this user and program, for this run's session unless told.
    static void escribir(const Registro& r, int company = 1, int session = 0) {
        // Session 0 stands for the session of this run. A missing employee is bound as a NULL of
        // integer type, which the server then reads as an unset code and not as 0.
        sql(QStringLiteral(
                "INSERT INTO GN_RGPRO (COD_EMPR, RMT_IPRO, COD_USUA, COD_PROG, COD_EMPL, "
                "NOM_EMPL, NUM_RGPR, NRO_REGI, DES_RGPR) VALUES (?, ?, ?, ?, ?, ?, ?, "
                "?, ?)"),
            {company, session ? session : sessionId, QStringLiteral("ANA"),
             QStringLiteral("QVorpane"),
             r.codEmpl ? QVariant(*r.codEmpl) : QVariant(QMetaType(QMetaType::Int)), r.nomEmpl,
             r.numRgpr, r.nroRegi, r.desRgpr});
    }

    // Leaving out the description passes a null label. Local mode makes the monitor read its
    // in-memory registry instead of the server.
    void iniciar(int total, bool withDescription = true, bool local = false) {
        IniciarEstado(&gauge, total, &info, &tiempo, &item,
                      withDescription ? &descripcion : nullptr, local);
    }
    // With the default start equal to the fixed clock, the elapsed time is zero.
    void actualizar(TDateTime start = kServerNow) {
        ActualizarEstado(*connection, 1, sessionId, &gauge, &info, &tiempo, &item, start);
    }

    // The state of all the widgets that a refresh may change. The tables fill it by position: four
    // texts, then maximum, progress and colour.
    struct Pantalla {
        QString info, tiempo, item, descripcion;
        int maximo, progreso;
        uint32_t color;
    };
    Pantalla pantalla() const {
        return {info.text(),      tiempo.text(),    item.text(),      descripcion.text(),
                gauge.MaxValue(), gauge.Progress(), gauge.ForeColor()};
    }
    // Compares field by field, so a failure names the widget that differs.
    void expectPantalla(const Pantalla& expected) const {
        EXPECT_EQ(info.text(), expected.info);
        EXPECT_EQ(tiempo.text(), expected.tiempo);
        EXPECT_EQ(item.text(), expected.item);
        EXPECT_EQ(descripcion.text(), expected.descripcion);
        EXPECT_EQ(gauge.MaxValue(), expected.maximo);
        EXPECT_EQ(gauge.Progress(), expected.progreso);
        EXPECT_EQ(gauge.ForeColor(), expected.color);
    }

    static test::DemoDatabase* demo;
    static SDCOMConnection* connection;
    static int32_t sessionId;

    ScopedFormatSettings settings{TFormatSettings::Neutral()};
    TGauge gauge;
    QLabel info, tiempo, item, descripcion;
    // Length in milliseconds of each pause asked for, in order; an empty list proves that none
    // was.
    std::vector<int> sleeps;
    MonitorHooks previousHooks;
    std::shared_ptr<RecordingDisplay> display = std::make_shared<RecordingDisplay>();
    std::shared_ptr<IMessageDisplay> previousDisplay;
};

test::DemoDatabase* EstProcTest::demo = nullptr;
SDCOMConnection* EstProcTest::connection = nullptr;
int32_t EstProcTest::sessionId = 0;

// What one complete refresh against the server asks for, whether or not it found a row.
const std::vector<int> kTwoPauses = {kEstPausaMs, kEstPausaMs};

// The colour has 510 steps to go, 255 of red up and 255 of green down, shared out over the items:
// 510 / 200 = 2.55 for each refresh. A total of zero or less gives a step of 0.
TEST_F(EstProcTest, SetUpShowsTheStartOfARunWithoutTouchingTheServer) {
    struct Row {
        const char* name;
        int total;
        double step;
    };
    const Row rows[] = {
        {"250 items", 250, 510.0 / 250},
        {"200 items", 200, 2.55},
        {"no items: no step instead of a division by zero", 0, 0},
        {"a negative total", -3, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Leftovers of an earlier run, to show that the set-up clears them.
        info.setText(QStringLiteral("antes"));
        gauge.SetProgress(7);
        iniciar(row.total);
        expectPantalla({QString(), QStringLiteral("0D:0H:0M:0S"),
                        QStringLiteral("0 de %1").arg(row.total), QStringLiteral("Procesando..."),
                        row.total, 0, rgb(0, 255)});
        ASSERT_NE(EstTimer(), nullptr);
        EXPECT_DOUBLE_EQ(EstTimer()->PasosDeColor(), row.step);
        // The timer exists but is not armed; the first refresh does that. Its interval is just
        // under 20 seconds.
        EXPECT_FALSE(EstTimer()->Timer()->isActive());
        EXPECT_EQ(EstTimer()->Timer()->interval(), 19980);
        EXPECT_TRUE(sleeps.empty());
    }
}

TEST_F(EstProcTest, ARefreshShowsTheRegistryRowOfTheRun) {
    // One day, 2 hours, 3 minutes and 4 seconds before the fixed clock. A refresh ends the text
    // with a dot, which the text of the set-up does not have.
    const TDateTime start = kServerNow - (1 + EncodeTime(2, 3, 4, 0));
    const QString elapsed = QStringLiteral("1D:2H:3M:4S.");
    struct Row {
        const char* name;
        std::optional<Registro> registro; ///< no row at all when empty
        Pantalla expected;
    };
    // The screen as IniciarEstado leaves it for 200 items, expected wherever the row has no usable
    // employee.
    const Pantalla unchanged = {QString(),
                                QStringLiteral("0D:0H:0M:0S"),
                                QStringLiteral("0 de 200"),
                                QStringLiteral("Procesando..."),
                                200,
                                0,
                                rgb(0, 255)};
    // Up to half of the total a refresh adds 2.55 to red, shown as 2; past half it takes 2.55 from
    // green, and 252.45 is shown as 252. The step stays as the set-up computed it: when the row
    // raises the total to 300 the red is still 2, where 510 / 300 = 1.7 would show 1.
    const Row rows[] = {
        {"no row changes nothing", std::nullopt, unchanged},
        {"employee 0 changes nothing",
         Registro{0, QStringLiteral("NADIE"), 300, 5, QStringLiteral("x")}, unchanged},
        {"no employee changes nothing", Registro{std::nullopt, {}, 300, 5, QStringLiteral("x")},
         unchanged},
        {"an employee early in the run; blank description keeps the label",
         Registro{1001, QStringLiteral("  PEREZ, ANA \t"), 0, 40, QStringLiteral("   ")},
         {QStringLiteral("1001 PEREZ, ANA"), elapsed, QStringLiteral("40 de 200"),
          QStringLiteral("Procesando..."), 200, 40, rgb(2, 255)}},
        {"a positive different total becomes the total",
         Registro{7, QStringLiteral("LUIS"), 300, 10, QStringLiteral(" Calculando nómina ")},
         {QStringLiteral("7 LUIS"), elapsed, QStringLiteral("10 de 300"),
          QStringLiteral("Calculando nómina"), 300, 10, rgb(2, 255)}},
        {"a negative total is ignored",
         Registro{7, QStringLiteral("LUIS"), -5, 10, {}},
         {QStringLiteral("7 LUIS"), elapsed, QStringLiteral("10 de 200"),
          QStringLiteral("Procesando..."), 200, 10, rgb(2, 255)}},
        {"exactly half still adds red",
         Registro{8, QStringLiteral("EVA"), 200, 100, {}},
         {QStringLiteral("8 EVA"), elapsed, QStringLiteral("100 de 200"),
          QStringLiteral("Procesando..."), 200, 100, rgb(2, 255)}},
        {"past half takes green",
         Registro{9, QStringLiteral("SOL"), 200, 101, {}},
         {QStringLiteral("9 SOL"), elapsed, QStringLiteral("101 de 200"),
          QStringLiteral("Procesando..."), 200, 101, rgb(0, 252)}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        sql(QStringLiteral("DELETE FROM GN_RGPRO"));
        // Rows of another session of the same user, or of another company, are not read.
        escribir(Registro{55, QStringLiteral("OTRA"), 1, 1, {}}, 1, sessionId + 1000);
        escribir(Registro{56, QStringLiteral("OTRA"), 1, 1, {}}, 2);
        if (row.registro)
            escribir(*row.registro);
        // Set up again for each row, because the colour and the labels would otherwise carry over
        // from the one before.
        iniciar(200);
        sleeps.clear();
        actualizar(start);
        expectPantalla(row.expected);
        // A refresh that finds nothing to show still pauses twice and arms the timer, since the
        // run may write its row later.
        EXPECT_EQ(sleeps, kTwoPauses);
        EXPECT_TRUE(EstTimer()->Timer()->isActive());
    }
}

// The session number identifies the run; program and user are sent as nulls. The names, types and
// order are a contract with the provider on the server.
TEST_F(EstProcTest, TheRegistryIsAskedForWithItsFourParameters) {
    iniciar(10);
    actualizar();
    const TParams& params = EstTimer()->CdsGnRgpro()->Params();
    // Stops here on a wrong count, as the checks below index the list.
    ASSERT_EQ(params.Count(), 4);
    EXPECT_EQ(EstTimer()->CdsGnRgpro()->ProviderName(), QStringLiteral("DtsPGnRgpro"));
    EXPECT_EQ(params[0].Name(), QStringLiteral("PSM_COD_EMPR"));
    EXPECT_EQ(params[0].DataType(), ftSmallint);
    EXPECT_EQ(params[0].Value().toInt(), 1);
    EXPECT_EQ(params[1].Name(), QStringLiteral("PIN_RMT_IPRO"));
    EXPECT_EQ(params[1].DataType(), ftInteger);
    EXPECT_EQ(params[1].Value().toInt(), sessionId);
    EXPECT_EQ(params[2].Name(), QStringLiteral("PST_COD_PROG"));
    EXPECT_TRUE(params[2].IsNull());
    EXPECT_EQ(params[3].Name(), QStringLiteral("PST_COD_USUA"));
    EXPECT_TRUE(params[3].IsNull());
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(params[i].ParamType(), ptInput);
}

TEST_F(EstProcTest, TheElapsedTimeEndsAtTheServersClock) {
    // An empty clock hook makes the monitor ask the server itself. Pauses are still only noted.
    SetMonitorHooks({[this](int ms) { sleeps.push_back(ms); }, {}});
    escribir(Registro{3, QStringLiteral("ANA"), 10, 1, {}});
    iniciar(10);
    actualizar(Now() - EncodeTime(1, 0, 0, 0));
    // The start lies one hour before this machine's time. The seconds are left open because they
    // depend on how long the calls take.
    EXPECT_TRUE(tiempo.text().startsWith(QStringLiteral("0D:1H:0M:")))
        << tiempo.text().toStdString();
    EXPECT_TRUE(tiempo.text().endsWith(QLatin1Char('.')));
}

TEST_F(EstProcTest, TheColourMovesOneStepPerRefreshAndStopsAtTheEnds) {
    // Local mode reads rows the caller put in the in-memory registry, without pauses.
    iniciar(200, false, true);
    // The fields carry the names of the server's registry and must be defined before
    // CreateDataSet. The total and the description stay null, so the 200 of the set-up remains in
    // force.
    TClientDataSet& registro = *EstTimer()->KdsGnRgpro();
    registro.FieldDefs().Add(QStringLiteral("COD_EMPL"), ftInteger);
    registro.FieldDefs().Add(QStringLiteral("NOM_EMPL"), ftString, 100);
    registro.FieldDefs().Add(QStringLiteral("NUM_RGPR"), ftInteger);
    registro.FieldDefs().Add(QStringLiteral("NRO_REGI"), ftInteger);
    registro.FieldDefs().Add(QStringLiteral("DES_RGPR"), ftString, 255);
    registro.CreateDataSet();
    registro.Append();
    registro.FieldByName(QStringLiteral("COD_EMPL")).SetAsInteger(1);
    registro.FieldByName(QStringLiteral("NRO_REGI")).SetAsInteger(10);
    registro.Post();
    // Posts the progress once and then refreshes several times, because the colour moves per
    // refresh and not per item. Without Post the change would still be pending in the edit buffer.
    auto refrescar = [&](int times, int progress) {
        registro.Edit();
        registro.FieldByName(QStringLiteral("NRO_REGI")).SetAsInteger(progress);
        registro.Post();
        for (int i = 0; i < times; ++i)
            EstTimer()->ActEstado();
    };

    // 40 * 2.55 = 102. The comparison allows for the rounding error of adding up the step.
    refrescar(40, 10);
    EXPECT_NEAR(EstTimer()->ColorRojo(), 102, 1e-9);
    EXPECT_EQ(gauge.ForeColor(), rgb(102, 255));
    // 110 refreshes would give 280.5, so red stops at 255. Progress 100 is exactly half and still
    // counts as the red half.
    refrescar(70, 100);
    EXPECT_EQ(EstTimer()->ColorRojo(), 255);
    EXPECT_EQ(gauge.ForeColor(), rgb(255, 255));
    // 99 * 2.55 = 252.45 leaves 2.55 of green, shown as 2. Red stays at its end.
    refrescar(99, 150);
    EXPECT_NEAR(EstTimer()->ColorVerde(), 255 - 99 * 2.55, 1e-9);
    EXPECT_EQ(gauge.ForeColor(), rgb(255, 2));
    // The hundredth step brings green to zero, and the run ends in pure red.
    refrescar(1, 200);
    EXPECT_EQ(EstTimer()->ColorVerde(), 0);
    EXPECT_EQ(gauge.ForeColor(), rgb(255, 0));
    EXPECT_EQ(item.text(), QStringLiteral("200 de 200"));
    EXPECT_TRUE(sleeps.empty());
}

TEST_F(EstProcTest, LocalModeWithoutRowsNeitherChangesNorSleepsNorArmsTheTimer) {
    escribir(Registro{1001, QStringLiteral("PEREZ"), 300, 40, {}}); // the server's row is not read
    iniciar(50, true, true);
    // A connection is passed, yet the empty in-memory registry decides. In server mode a missing
    // row would still have caused the pauses and armed the timer.
    actualizar();
    expectPantalla({QString(), QStringLiteral("0D:0H:0M:0S"), QStringLiteral("0 de 50"),
                    QStringLiteral("Procesando..."), 50, 0, rgb(0, 255)});
    EXPECT_TRUE(sleeps.empty());
    EXPECT_FALSE(EstTimer()->Timer()->isActive());
}

TEST_F(EstProcTest, ARefreshBeforeAnySetUpCreatesTheMonitor) {
    // Holds because each TearDown releases the monitor.
    ASSERT_EQ(EstTimer(), nullptr);
    escribir(Registro{12, QStringLiteral("ROSA"), 0, 4, {}});
    actualizar();
    ASSERT_NE(EstTimer(), nullptr);
    EXPECT_EQ(info.text(), QStringLiteral("12 ROSA"));
    // No set-up has given a total, and the row's 0 is not positive and so does not replace it.
    EXPECT_EQ(item.text(), QStringLiteral("4 de 0"));
    EXPECT_EQ(gauge.ForeColor(), rgb(0, 255)); // a monitor never set up starts green, no step
    EXPECT_TRUE(EstTimer()->Timer()->isActive());
}

// The null label of the second call does not detach the first one, so the description of the row
// still reaches it.
TEST_F(EstProcTest, AnOmittedDescriptionLabelKeepsTheOneOfAnEarlierSetUp) {
    iniciar(10, true);
    iniciar(10, false);
    escribir(Registro{1, QStringLiteral("A"), 10, 1, QStringLiteral("Paso 2")});
    actualizar();
    // Makes sure the refresh took place before the description is judged.
    ASSERT_EQ(info.text(), QStringLiteral("1 A"));
    EXPECT_EQ(descripcion.text(), QStringLiteral("Paso 2"));
}

// A refresh on demand throws to its caller. The timer's event has no caller to tell, so it hands
// the message to the error display.
TEST_F(EstProcTest, FailuresReachTheCallerOrTheErrorDisplay) {
    escribir(Registro{1, QStringLiteral("A"), 10, 1, {}});
    iniciar(10);
    SDCOMConnection closed;
    // The connection was never opened. The failed refresh must not arm the timer, or the same
    // failure would repeat at each event.
    EXPECT_THROW(ActualizarEstado(closed, 1, sessionId, &gauge, &info, &tiempo, &item, kServerNow),
                 Exception);
    EXPECT_FALSE(EstTimer()->Timer()->isActive());

    actualizar();
    ASSERT_TRUE(EstTimer()->Timer()->isActive());
    SetMonitorHooks({[this](int ms) { sleeps.push_back(ms); },
                     [](SDCOMConnection*) -> TDateTime {
                         // Fails after the row has been read, when the elapsed time is worked out.
                         throw Exception(QStringLiteral("Sin reloj"), ErrorKind::Transport);
                     }});
    // Called directly, so the test need not wait for the interval.
    EstTimer()->TimerActualizar(nullptr);
    EXPECT_EQ(display->errors, QStringList{QStringLiteral("Sin reloj")});
    // An error in one event does not end the monitoring; the next event tries again.
    EXPECT_TRUE(EstTimer()->Timer()->isActive());
}

TEST_F(EstProcTest, TheTimerEventRefreshes) {
    iniciar(10);
    // With no row yet, this only arms the timer and gives the monitor its connection; the label
    // stays empty. The row is written afterwards, so only the timer's event can fill the label.
    actualizar();
    escribir(Registro{21, QStringLiteral("TIMER"), 10, 3, {}});
    // Only the interval of this instance is shortened, to see its event run.
    EstTimer()->Timer()->setInterval(5);
    EstTimer()->Timer()->start();
    QElapsedTimer waited;
    waited.start();
    // The event needs a running event loop. The limit of ten seconds turns a missing event into a
    // failed check instead of a hang.
    while (info.text().isEmpty() && waited.elapsed() < 10000)
        QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    EXPECT_EQ(info.text(), QStringLiteral("21 TIMER"));
}

TEST_F(EstProcTest, AMonitorReleasedDuringItsRefreshIsLeftAlone) {
    // The form closing while a refresh lets pending events run: the refresh ends without the
    // monitor (no pause is left to wait for it), and nothing arms the freed timer again.
    struct Row {
        const char* name;
        bool byTimer;
    };
    for (const Row& row : {Row{"a refresh on demand", false}, Row{"the timer's event", true}}) {
        SCOPED_TRACE(row.name);
        sql(QStringLiteral("DELETE FROM GN_RGPRO"));
        escribir(Registro{5, QStringLiteral("LIBERADO"), 10, 2, {}});
        iniciar(10);
        // The timer's event needs a monitor that already has its connection and session, which a
        // first refresh supplies.
        if (row.byTimer)
            actualizar();
        // Gets an entry for each pause asked for, telling whether the monitor was already gone. It
        // must stay empty: the release comes first, and no pause may follow it.
        std::vector<bool> releasedAtPause;
        // The clock is read while the row is shown, before the refresh lets events run.
        SetMonitorHooks({[&](int) { releasedAtPause.push_back(EstTimer() == nullptr); },
                         [](SDCOMConnection*) {
                             // Queued and not called at once: the release then runs when the
                             // refresh processes events, with the refresh still on the stack.
                             QMetaObject::invokeMethod(
                                 qApp, [] { LiberarEstado(); }, Qt::QueuedConnection);
                             return kServerNow;
                         }});
        // The first refresh of the timer case has already written this text, so it is cleared to
        // prove that the interrupted refresh wrote it again.
        info.clear();
        if (row.byTimer) {
            EstTimer()->Timer()->setInterval(5);
            EstTimer()->Timer()->start();
            QElapsedTimer waited;
            waited.start();
            // Ends as soon as the queued release has removed the monitor.
            while (EstTimer() && waited.elapsed() < 10000)
                QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        } else {
            actualizar();
        }
        EXPECT_EQ(EstTimer(), nullptr);
        EXPECT_EQ(info.text(), QStringLiteral("5 LIBERADO"));
        EXPECT_TRUE(releasedAtPause.empty());
        // The hooks above refer to a local of this round, so they are replaced before it goes out
        // of scope.
        SetMonitorHooks({[this](int ms) { sleeps.push_back(ms); },
                         [](SDCOMConnection*) { return kServerNow; }});
    }
}

TEST_F(EstProcTest, ReleasingStopsAndFreesTheTimer) {
    iniciar(10);
    actualizar();
    // A QPointer turns null when its object is destroyed, which shows that the timer was freed and
    // not merely stopped.
    QPointer<QTimer> timer = EstTimer()->Timer();
    ASSERT_TRUE(timer->isActive());
    LiberarEstado();
    EXPECT_EQ(EstTimer(), nullptr);
    EXPECT_TRUE(timer.isNull());
    // A second release finds no monitor and does nothing.
    LiberarEstado();

    // A gauge and labels destroyed with their form leave later refreshes without a display.
    auto* lost = new QLabel;
    IniciarEstado(&gauge, 10, lost, &tiempo, &item);
    // Gives the monitor the connection and session, so that ActEstado can later refresh without
    // arguments.
    ActualizarEstado(*connection, 1, sessionId, &gauge, lost, &tiempo, &item, kServerNow);
    delete lost;
    escribir(Registro{1, QStringLiteral("A"), 10, 1, {}});
    sleeps.clear();
    EstTimer()->ActEstado();
    // The row was there to be read, but with one label gone nothing is shown, not even in the
    // labels that still exist. The pauses take place as usual.
    EXPECT_EQ(item.text(), QStringLiteral("0 de 10"));
    EXPECT_EQ(sleeps, kTwoPauses);
}

// The pauses of a refresh keep their length but the window goes on meanwhile; a refresh asked
// for inside another one does nothing; the end of a run shows where it ended and stops the
// timer, so an idle form polls nobody.
TEST_F(EstProcTest, RefreshesLetTheWindowLiveAndEndWithTheRun) {
    escribir(Registro{7, QStringLiteral("EN CURSO"), 10, 4, {}});
    iniciar(10);
    SetMonitorHooks({{}, [](SDCOMConnection*) { return kServerNow; }}); // the real pauses
    bool ranDuringThePause = false;
    // Due after 50 ms, while the refresh is still in its pauses. A pause that blocked the thread
    // would leave the flag false when actualizar returns.
    QTimer::singleShot(50, [&] { ranDuringThePause = true; });
    actualizar();
    EXPECT_TRUE(ranDuringThePause); // the pauses let the window's events run

    // Each pause asks for another refresh. If the inner call did any work it would pause too and
    // recurse without end; two entries show that it returned at once.
    SetMonitorHooks({[&](int ms) {
                         sleeps.push_back(ms);
                         EstTimer()->ActEstado(); // a button press or the timer meanwhile
                     },
                     [](SDCOMConnection*) { return kServerNow; }});
    sleeps.clear();
    actualizar();
    EXPECT_EQ(sleeps, std::vector<int>({kEstPausaMs, kEstPausaMs}));
    EXPECT_TRUE(EstTimer()->Timer()->isActive());

    // The run has reached its last item, but the screen still shows 4 until something reads the
    // row.
    sql(QStringLiteral("UPDATE GN_RGPRO SET NRO_REGI = 10"));
    sleeps.clear();
    // Reads the row one last time without pauses, so the final count is shown and the caller is
    // not held up, and then stops the timer.
    TerminarEstado();
    EXPECT_EQ(item.text(), QStringLiteral("10 de 10"));
    EXPECT_EQ(gauge.Progress(), 10);
    EXPECT_TRUE(sleeps.empty());
    EXPECT_FALSE(EstTimer()->Timer()->isActive());
}

} // namespace
