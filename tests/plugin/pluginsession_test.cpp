/*
 * Drives the plug-in's session directly, linked into the test, and checks what a load leaves in
 * the global variables and in which order the modules come and go. An observer set before each
 * test appends every lifecycle event to a list, which the tests compare with the expected
 * creations and destructions. The tests also cover a refused login, a form lost with its host's
 * window, Qt's texts in Spanish beside a host's translators, and the splitting of the version
 * text.
 */
#include "framework/sessionglobals.h"
#include "plugin/pluginsession.h"
#include "process/frmvorpane.h"
#include "process/modules.h"
#include "support/demodatabase.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QFile>
#include <QLibraryInfo>
#include <QPushButton>
#include <QTranslator>
#include <QWidget>
#include <gtest/gtest.h>

using namespace qv;

namespace {

class PluginSessionTest : public testing::Test {
  protected:
    static void SetUpTestSuite() { demo = new test::DemoDatabase; }
    static void TearDownTestSuite() {
        delete demo;
        demo = nullptr;
    }
    void SetUp() override {
        // The callback holds this fixture's address, and gtest makes a new fixture for each test,
        // so TearDown has to take it away again.
        PluginSession::SetLifecycleObserver([this](const QString& e) { events << e; });
        qputenv("PELMAR_ROOT", demo->Folder().toUtf8() + "/root");
    }
    void TearDown() override {
        // Unloading comes first, while the observer and its list still exist. A test that has
        // already unloaded can pass here again, since a second unload does nothing.
        PluginSession::Unload();
        PluginSession::SetLifecycleObserver({});
    }

    // The values fill LoadArguments by position, so their order has to follow its fields. The two
    // texts left to the caller are those the session takes apart.
    LoadArguments arguments(const QString& parameters, const QString& versionDate) const {
        return {77,
                QStringLiteral("DCOM"),
                QStringLiteral("PELMAR"),
                demo->EmbeddedEndpoint(),
                QStringLiteral("ANA"),
                test::DemoDatabase::Password(),
                QStringLiteral("1"),
                parameters,
                versionDate};
    }

    static test::DemoDatabase* demo;
    QStringList events;
};

test::DemoDatabase* PluginSessionTest::demo = nullptr;

TEST_F(PluginSessionTest, LoadStoresTheSessionAndCreatesTheModulesInOrder) {
    // Blanks separate the parameters and quotes hold one together: this text gives "uno", "dos
    // tres" and "AND COD = 1". The last one goes to gStParHpv, the others stay in gSlParams.
    const uintptr_t handle = PluginSession::Load(arguments(
        QStringLiteral("uno \"dos tres\" \"AND COD = 1\""), QStringLiteral("7.2;22/12/2026")));
    EXPECT_NE(handle, 0u);
    EXPECT_EQ(QWidget::find(static_cast<WId>(handle)), FrmVorpane);
    EXPECT_EQ(events, QStringList({"create DtmGnLibre", "create DtmVorpane", "create FrmVorpane"}));
    EXPECT_EQ(gHandleTareas, 77);
    EXPECT_EQ(gStProtocolo, QStringLiteral("DCOM"));
    EXPECT_EQ(gStAliasCnx, QStringLiteral("PELMAR"));
    EXPECT_EQ(gStParUsu, QStringLiteral("ANA"));
    EXPECT_EQ(gSlParams, QStringList({"uno", "dos tres"}));
    EXPECT_EQ(gStParHpv, QStringLiteral("AND COD = 1"));
    EXPECT_EQ(gStVersionCliente, QStringLiteral("7.2"));
    EXPECT_EQ(gStFechaCliente, QStringLiteral("22/12/2026"));
    EXPECT_EQ(gStServerName, QStringLiteral("QVorpane.QVorpaneDmr"));
    EXPECT_EQ(gStServerNameNet, QStringLiteral("QVorpaneBD.QVorpane"));
    EXPECT_EQ(gStServerGUID.size(), 38);
    EXPECT_EQ(gStPublicKeyToken.size(), 16);
    EXPECT_EQ(gStNombProg, QStringLiteral("QVorpane"));
    EXPECT_EQ(gStCodiUsua, QStringLiteral("ANA"));
    EXPECT_GT(gInSessionID, 0);

    PluginSession::CambiarTamano(640, 480);
    EXPECT_EQ(FrmVorpane->size(), QSize(640, 480));
    // Only the height changes: 640 x 480 becomes 640 x 400.
    PluginSession::CambiarAltura(400);
    EXPECT_EQ(FrmVorpane->size(), QSize(640, 400));

    events.clear();
    PluginSession::Unload();
    EXPECT_EQ(events,
              QStringList({"destroy FrmVorpane", "destroy DtmVorpane", "destroy DtmGnLibre"}));
    EXPECT_EQ(FrmVorpane, nullptr);
    events.clear();
    PluginSession::Unload();
    EXPECT_TRUE(events.isEmpty());
    EXPECT_EQ(gStParUsu, QStringLiteral("ANA")); // the session globals stay
}

// A host's own translations, of its own texts or of Qt's.
class HostTranslator final : public QTranslator {
  public:
    explicit HostTranslator(bool qtInSpanish) : m_qtInSpanish(qtInSpanish) {}
    // The base class counts as empty until a file is loaded; this translator has its texts in
    // code, so it has to say otherwise.
    bool isEmpty() const override { return false; }
    QString translate(const char* context, const char* source, const char*, int) const override {
        if (qstrcmp(context, "Host") == 0 && qstrcmp(source, "Window") == 0)
            return QStringLiteral("Ventana");
        if (m_qtInSpanish && qstrcmp(context, "QPlatformTheme") == 0 &&
            qstrcmp(source, "Cancel") == 0)
            return QStringLiteral("Cancelar");
        // A null string tells Qt that this translator does not know the text, and the search goes
        // on with the next one.
        return {};
    }

  private:
    bool m_qtInSpanish;
};

// While the plug-in is loaded Qt's own texts are Spanish whatever the locale (the tests run
// under C), beside the host's translators, which the plug-in leaves as they were.
TEST_F(PluginSessionTest, QtSpeaksSpanishWhileLoadedAndTheHostsTranslatorsStay) {
    if (!QFile::exists(QLibraryInfo::path(QLibraryInfo::TranslationsPath) +
                       QStringLiteral("/qtbase_es.qm")))
        GTEST_SKIP() << "Qt's Spanish translations are not installed (qt6-translations-l10n)";
    const auto cancel = [] { return QCoreApplication::translate("QPlatformTheme", "Cancel"); };
    const auto window = [] { return QCoreApplication::translate("Host", "Window"); };
    for (const bool hostHasQtInSpanish : {false, true}) {
        SCOPED_TRACE(hostHasQtInSpanish ? "the host translates Qt itself"
                                        : "a host of its own texts");
        HostTranslator host(hostHasQtInSpanish);
        // Installed before the load, as in a real host. Qt asks the translator installed last
        // first, so the order of installation matters.
        QCoreApplication::installTranslator(&host);
        PluginSession::Load(arguments({}, QStringLiteral("1.0")));
        EXPECT_EQ(cancel(), QStringLiteral("Cancelar"));
        EXPECT_EQ(QCoreApplication::translate("QFileDialog", "&Save"), QStringLiteral("&Guardar"));
        // A standard button shows that Qt's widgets, and not only direct lookups, get the Spanish
        // text.
        QDialogButtonBox buttons(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
        EXPECT_EQ(buttons.button(QDialogButtonBox::Ok)->text(), QStringLiteral("Aceptar"));
        EXPECT_EQ(window(), QStringLiteral("Ventana"));

        PluginSession::Unload();
        // In the first round nobody translates "Cancel" any more and the source text returns; in
        // the second the host's own translator still answers "Cancelar".
        EXPECT_EQ(cancel(),
                  hostHasQtInSpanish ? QStringLiteral("Cancelar") : QStringLiteral("Cancel"));
        EXPECT_EQ(window(), QStringLiteral("Ventana"));
        QCoreApplication::removeTranslator(&host);
    }
}

TEST_F(PluginSessionTest, BlankParameterStringKeepsTheListAndVersionWithoutDate) {
    // A value from before the load, to show that a string of blanks does not empty the list.
    // gStParHpv still takes that string unchanged, blanks and tab included.
    gSlParams = QStringList({"previo"});
    PluginSession::Load(arguments(QStringLiteral("  \t "), QStringLiteral("8.0")));
    EXPECT_EQ(gSlParams, QStringList({"previo"}));
    EXPECT_EQ(gStParHpv, QStringLiteral("  \t "));
    EXPECT_EQ(gStVersionCliente, QStringLiteral("8.0"));
    EXPECT_TRUE(gStFechaCliente.isEmpty());
}

TEST_F(PluginSessionTest, RefusedLoginReachesTheCaller) {
    LoadArguments a = arguments({}, QStringLiteral("1;2"));
    a.password = QStringLiteral("mala");
    EXPECT_THROW(PluginSession::Load(a), std::exception);
    EXPECT_EQ(FrmVorpane, nullptr);
    PluginSession::CambiarTamano(10, 10); // nothing loaded: nothing happens
}

TEST_F(PluginSessionTest, AFormDestroyedWithTheHostsWindowIsMadeAgainByTheNextLoad) {
    PluginSession::Load(arguments({}, QStringLiteral("1.0")));
    auto* window = new QWidget;
    // The window becomes the form's parent, so deleting it deletes the form too, without an
    // unload.
    FrmVorpane->setParent(window);
    delete window;
    EXPECT_EQ(FrmVorpane, nullptr);
    PluginSession::CambiarTamano(10, 10); // no form: nothing happens

    events.clear();
    PluginSession::Load(arguments({}, QStringLiteral("1.0")));
    // Only the form is made anew: the two data modules outlived it, and the unload at the end
    // still destroys the three in the usual order.
    EXPECT_EQ(events, QStringList({"create FrmVorpane"}));
    ASSERT_NE(FrmVorpane, nullptr);
    events.clear();
    PluginSession::Unload();
    EXPECT_EQ(events,
              QStringList({"destroy FrmVorpane", "destroy DtmVorpane", "destroy DtmGnLibre"}));
}

TEST(SplitVersionFecha, AtTheFirstSemicolon) {
    struct Row {
        const char* text;
        const char* version;
        const char* date;
    };
    // Only the first semicolon divides: "1.0;a;b" gives "1.0" and "a;b". Without one the whole
    // text is the version, and the date is empty, as it is after a trailing semicolon.
    const Row rows[] = {{"1.0;01/02/2026", "1.0", "01/02/2026"},
                        {"1.0", "1.0", ""},
                        {"1.0;", "1.0", ""},
                        {"1.0;a;b", "1.0", "a;b"},
                        {"", "", ""}};
    for (const auto& r : rows) {
        QString v, d;
        SplitVersionFecha(QString::fromUtf8(r.text), v, d);
        EXPECT_EQ(v, QString::fromUtf8(r.version)) << r.text;
        EXPECT_EQ(d, QString::fromUtf8(r.date)) << r.text;
    }
}

} // namespace
