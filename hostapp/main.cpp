// pelmar-host: the least host application of the Pelmar process plug-ins.

#include "autorun.h"
#include "errordisplay.h"
#include "hoststart.h"
#include "hostwindow.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QScreen>
#include <QSettings>
#include <QTimer>
#include <QTranslator>
#include <algorithm>
#include <cstdio>
#include <deque>
#include <string>
#include <string_view>

namespace {

QString defaultPlugin() {
    if (!QCoreApplication::instance()) // only parsing for --help and --version yet
        return {};
    // Installed, the plug-in is in its own folder beside the linker's; in the build, in lib.
    const QDir here(QCoreApplication::applicationDirPath());
    QString installed =
        here.absoluteFilePath(QStringLiteral("../" QV_PLUGIN_FOLDER "/libqvorpane.so"));
    if (QFileInfo::exists(installed))
        return installed;
    return here.absoluteFilePath(QStringLiteral("../lib/libqvorpane.so"));
}

// Fills the session in three layers, where a later one wins: the struct's defaults, the settings
// file, then the options. With Empresa=2 in the file and --company 5 the company is 5. Neither
// layer carries the password; askPassword fills it afterwards.
HostSession sessionFrom(const QCommandLineParser& args) {
    HostSession s;
    if (args.isSet(QStringLiteral("settings"))) {
        QSettings ini(args.value(QStringLiteral("settings")), QSettings::IniFormat);
        ini.beginGroup(QStringLiteral("Sesion"));
        // Each read passes the current value as its fallback, so a key missing from the file keeps
        // the default, while a key that is present but empty replaces it.
        s.protocol = ini.value(QStringLiteral("Protocolo"), s.protocol).toString();
        s.alias = ini.value(QStringLiteral("Alias"), s.alias).toString();
        s.server = ini.value(QStringLiteral("Servidor"), s.server).toString();
        s.user = ini.value(QStringLiteral("Usuario"), s.user).toString();
        s.company = ini.value(QStringLiteral("Empresa"), s.company).toString();
        s.parameters = ini.value(QStringLiteral("Parametros"), s.parameters).toString();
        s.version = ini.value(QStringLiteral("Version"), s.version).toString();
        s.date = ini.value(QStringLiteral("Fecha"), s.date).toString();
    }
    // Presence decides, not content: an option given with an empty text still overrides the file's
    // value.
    auto take = [&args](const char* name, QString& target) {
        if (args.isSet(QString::fromLatin1(name)))
            target = args.value(QString::fromLatin1(name));
    };
    take("protocol", s.protocol);
    take("alias", s.alias);
    take("server", s.server);
    take("user", s.user);
    take("company", s.company);
    take("params", s.parameters);
    take("client-version", s.version);
    take("client-date", s.date);
    // Runs after both other layers, so today's date is used only when neither the file nor the
    // options left one.
    if (s.date.isEmpty())
        s.date = QDate::currentDate().toString(QStringLiteral("dd/MM/yyyy"));
    return s;
}

// The two lines of the help that Qt's Spanish texts do not carry (their English changed in
// Qt 6); every other text is left to the translators installed before.
class HelpTexts : public QTranslator {
  public:
    using QTranslator::QTranslator;
    // No translation file is loaded here, so the base class would report the translator as empty
    // although translate() has texts to give.
    bool isEmpty() const override { return false; }
    // A null string means "no translation here" and makes Qt ask the next translator. An empty but
    // non-null one would be shown as the text.
    QString translate(const char* context, const char* sourceText, const char*,
                      int) const override {
        if (qstrcmp(context, "QCommandLineParser") != 0)
            return {};
        if (qstrcmp(sourceText, "Displays help on commandline options.") == 0)
            return QStringLiteral("Muestra la ayuda de las opciones.");
        if (qstrcmp(sourceText, "Displays help including Qt specific options.") == 0)
            return QStringLiteral("Muestra la ayuda con las opciones propias de Qt.");
        return {};
    }
};

// Qt's own texts (dialog buttons, the file dialog, the print preview, the help's headings) in
// Spanish, as the plug-in's; nothing when Qt's translations are not installed.
void installQtSpanish(QCoreApplication& app) {
    // Installing a translator does not pass its ownership to Qt; the application as parent deletes
    // it at the end.
    auto* translator = new QTranslator(&app);
    if (translator->load(QStringLiteral("qtbase_es"),
                         QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QCoreApplication::installTranslator(translator);
    else
        delete translator;
    // Qt asks the translator installed last first, so HelpTexts sees every text before qtbase_es
    // does and must let through those it does not know. It is installed even when the file was not
    // found.
    QCoreApplication::installTranslator(new HelpTexts(&app));
}

void defineOptions(QCommandLineParser& parser) {
    parser.setApplicationDescription(
        QStringLiteral("Carga un complemento de procesos de Pelmar y muestra su forma."));
    parser.addHelpOption();
    parser.addVersionOption();
    const QList<QCommandLineOption> options = {
        {QStringLiteral("settings"), QStringLiteral("Archivo de sesión (sección [Sesion])."),
         QStringLiteral("archivo")},
        {QStringLiteral("protocol"), QStringLiteral("Protocolo (DCOM u otro)."),
         QStringLiteral("texto")},
        {QStringLiteral("alias"), QStringLiteral("Alias de conexión."), QStringLiteral("texto")},
        {QStringLiteral("server"),
         QStringLiteral(
             "Servidor: equipo:puerto (varios separados por comas) o embedded:<archivo>."),
         QStringLiteral("texto")},
        {QStringLiteral("user"), QStringLiteral("Usuario."), QStringLiteral("código")},
        {QStringLiteral("company"), QStringLiteral("Empresa."), QStringLiteral("código")},
        {QStringLiteral("params"), QStringLiteral("Cadena de parámetros del host."),
         QStringLiteral("texto")},
        {QStringLiteral("client-version"), QStringLiteral("Versión del cliente."),
         QStringLiteral("texto")},
        {QStringLiteral("client-date"), QStringLiteral("Fecha del cliente."),
         QStringLiteral("texto")},
        {QStringLiteral("plugin"), QStringLiteral("Ruta del complemento."),
         QStringLiteral("archivo"), defaultPlugin()},
        {QStringLiteral("screenshot"), QStringLiteral("Guarda una imagen de la ventana y termina."),
         QStringLiteral("archivo")},
        {QStringLiteral("quit-after"), QStringLiteral("Termina tras tantos milisegundos."),
         QStringLiteral("ms")},
        {QStringLiteral("run-date"), QStringLiteral("Genera para esa fecha de proceso y termina."),
         QStringLiteral("dd/mm/aaaa")},
        {QStringLiteral("run-user"), QStringLiteral("Usuario SAP autorizado de esa generación."),
         QStringLiteral("código"), QStringLiteral("SAPNOMINA")},
        {QStringLiteral("stay"),
         QStringLiteral("Tras la generación deja la ventana abierta y los mensajes a la vista.")},
        {QStringLiteral("shots"),
         QStringLiteral("Carpeta donde guardar imágenes del progreso y del mensaje final."),
         QStringLiteral("carpeta")},
        {QStringLiteral("public-folder"),
         QStringLiteral("Carpeta pública cuyos archivos nuevos se listan al terminar."),
         QStringLiteral("carpeta")},
        {QStringLiteral("check-only"),
         QStringLiteral("Con --run-date: solo valida los documentos en el servidor (\"Validar\"); "
                        "no escribe ni entrega ningún archivo.")},
        {QStringLiteral("rerun"),
         QStringLiteral("Con --run-date: si la interfaz de esa fecha ya se generó, la genera de "
                        "nuevo (sin esta opción no genera nada y termina con el código 3).")},
    };
    parser.addOptions(options);
}

// --help and --version answer before the QApplication, which needs a display: with a core
// application only. Anything the parser cannot read is left to the full start, as Qt's own
// options (-platform ...) are.
void answerHelpOrVersion(int argc, char** argv) {
    // The program's name stays in as the first element, because parse() skips that one.
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    // parse() only reports failure, where process() would print an error and exit; that lets this
    // first look give up quietly.
    QCommandLineParser parser;
    defineOptions(parser);
    if (!parser.parse(arguments))
        return;
    if (!parser.isSet(QStringLiteral("help")) && !parser.isSet(QStringLiteral("help-all")) &&
        !parser.isSet(QStringLiteral("version")))
        return;
    // Built only when help or version was asked for. process() below then exits, so this object
    // never coexists with the QApplication that main creates.
    QCoreApplication core(argc, argv);
    installQtSpanish(core);
    QCommandLineParser translated; // its texts are read once the translator is there
    defineOptions(translated);
    translated.process(core); // prints and exits with code 0
}

// Qt's default platform needs a display and aborts without one, before any message could be
// printed: with no display named, the host runs off screen, where errors go to standard output.
void offScreenWithoutADisplay() {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY") &&
        qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
}

// Qt takes "-plugin NAME" (one dash or two) for a plug-in of its own and removes both words
// before the host reads its options: the host's "--plugin FILE" reaches it as one word,
// "--plugin=FILE", which Qt leaves alone.
void joinPluginOption(int& argc, char** argv) {
    // A deque does not move its elements when it grows at the end, so pointers into earlier
    // strings stay valid. It is static because Qt may read argv for as long as the application
    // lives.
    static std::deque<std::string> joined; // argv keeps pointing into it
    // The bound leaves out the last word: an option with no word after it has nothing to be joined
    // with and stays as it is.
    for (int i = 1; i + 1 < argc; ++i) {
        const std::string_view word = argv[i];
        if (word == "--")
            return;
        if (word != "--plugin" && word != "-plugin")
            continue;
        argv[i] = joined.emplace_back("--plugin=" + std::string(argv[i + 1])).data();
        // Closes the gap left by the joined file name, moving the final null too. The four words
        // "host --plugin a.so --stay" become "host --plugin=a.so --stay" and argc goes from 4 to
        // 3.
        std::copy(argv + i + 2, argv + argc + 1, argv + i + 1); // argv[argc] is null
        --argc;
    }
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication::setApplicationName(QStringLiteral("pelmar-host"));
    QCoreApplication::setApplicationVersion(QStringLiteral(QV_VERSION));
    answerHelpOrVersion(argc, argv);

    offScreenWithoutADisplay();
    joinPluginOption(argc, argv);
    QApplication app(argc, argv);
    installQtSpanish(app);
    QCommandLineParser parser;
    defineOptions(parser);
    parser.process(app);

    SetErrorsOnConsole(parser.isSet(QStringLiteral("run-date")) || NoDisplay());
    HostSession session = sessionFrom(parser);
    if (!AskPassword(session))
        return 1;

    std::unique_ptr<PluginLibrary> plugin;
    try {
        plugin = std::make_unique<PluginLibrary>(parser.value(QStringLiteral("plugin")));
    } catch (const std::exception& e) {
        ShowHostError(nullptr, QString::fromUtf8(e.what()));
        return 1;
    }

    HostWindow window(std::move(plugin), session);
    window.resize(700, 600);
    window.show();
    if (!StartHost(window, session, HostPrompts()))
        return 1;

    if (parser.isSet(QStringLiteral("run-date"))) {
        AutoRunOptions script;
        script.publicFolder = parser.value(QStringLiteral("public-folder"));
        script.shotsFolder = parser.value(QStringLiteral("shots"));
        script.interactive = parser.isSet(QStringLiteral("stay"));
        script.checkOnly = parser.isSet(QStringLiteral("check-only"));
        script.rerun = parser.isSet(QStringLiteral("rerun"));
        AutoRun autorun(window.findChild<QWidget*>(QStringLiteral("FrmVorpane")),
                        parser.value(QStringLiteral("run-date")),
                        parser.value(QStringLiteral("run-user")), script);
        const int code = autorun.run();
        if (parser.isSet(QStringLiteral("stay")))
            return app.exec() == 0 ? code : 1;
        if (parser.isSet(QStringLiteral("screenshot")))
            window.grab().save(parser.value(QStringLiteral("screenshot")));
        window.close();
        return code;
    }

    const QString screenshot = parser.value(QStringLiteral("screenshot"));
    const int quitAfter = parser.value(QStringLiteral("quit-after")).toInt();
    if (!screenshot.isEmpty()) {
        QTimer::singleShot(quitAfter > 0 ? quitAfter : 1500, &window, [&window, screenshot] {
            window.grab().save(screenshot);
            window.close();
        });
    } else if (quitAfter > 0) {
        QTimer::singleShot(quitAfter, &window, &QWidget::close);
    }
    return app.exec();
}
