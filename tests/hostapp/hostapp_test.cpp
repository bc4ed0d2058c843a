// pelmar-host as a script runs it: start-up failures are printed and end the process.
#include "support/demodatabase.h"

#include <QDir>
#include <QFileInfo>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

// Exit code and standard output of one run; -1 means that the command did not end with a normal
// exit.
struct Outcome {
    int exitCode = -1;
    std::string out;
};

constexpr const char* kOffScreen = "QT_QPA_PLATFORM=offscreen";
constexpr const char* kNoDisplay = "-u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM";
// In the sanitizer build the leak check at the host's exit sometimes crashes in the sanitizer's
// own tracer ("Tracer caught signal 11"), the plug-in's gRPC and Qt threads still there, and
// aborts a run that did its work. These runs check exit codes and output; the plug-in's leaks
// stay checked by the tests that load it in their own process.
constexpr const char* kNoLeakCheck = "ASAN_OPTIONS=detect_leaks=0:abort_on_error=1";

// Runs the host off screen (or as `display` says); `timeout` turns a hang into exit code 124.
Outcome runHost(const std::string& environment, const std::string& arguments,
                const std::string& display = kOffScreen) {
    // One file a test process: ctest runs the cases of this file side by side.
    const std::string out =
        testing::TempDir() + "hostapp_out_" + std::to_string(::getpid()) + ".txt";
    // The display settings stand first because they may hold -u options, which env accepts only
    // before the assignments. Standard input is /dev/null, so a question cannot wait for an
    // answer, and error output is dropped so that out holds only what the host prints for its
    // user.
    const std::string command = "env " + display + " " + kNoLeakCheck + " " + environment +
                                " timeout 60 '" QV_HOST_EXECUTABLE "' " + arguments + " > '" + out +
                                "' 2>/dev/null < /dev/null";
    // system() gives a wait status, not an exit code, so it is unpacked below. The code is the
    // host's own unless the time ran out.
    const int status = std::system(command.c_str());
    std::ostringstream text;
    {
        // The inner block closes the stream before the file is removed.
        std::ifstream in(out);
        text << in.rdbuf();
    }
    std::remove(out.c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, text.str()};
}

// The environment and the arguments of a scripted run of the demo's company 1 by ANA.
std::string scriptedEnvironment(const qv::test::DemoDatabase& demo) {
    return "LC_ALL=C.UTF-8 PELMAR_PASSWORD='" + qv::test::DemoDatabase::Password().toStdString() +
           "' PELMAR_ROOT='" + demo.Folder().toStdString() + "/root' TEMP='" +
           demo.Folder().toStdString() + "/tmp' HOME='" + demo.Folder().toStdString() + "'";
}

std::string scriptedRun(const qv::test::DemoDatabase& demo) {
    return "--server '" + demo.EmbeddedEndpoint().toStdString() +
           "' --user ANA --company 1 --run-user SAPNOMINA --public-folder '" +
           demo.PublicFolder().toStdString() + "'";
}

// Help and version come before the window, which a machine without a display could not open.
TEST(HostAppTest, HelpAndVersionAnswerWithoutADisplay) {
    struct Row {
        const char* arguments;
        std::vector<std::string> present;
        std::vector<std::string> absent;
    };
    const Row rows[] = {
        {"--help",
         {"--run-date <dd/mm/aaaa>", "--server <texto>", "-v, --version",
          "Muestra la ayuda de las opciones.", "Muestra la ayuda con las opciones propias de Qt."},
         {"Displays"}},
        {"-h", {"--public-folder <carpeta>"}, {}},
        {"--version", {"pelmar-host " QV_VERSION "\n"}, {}},
        {"--user ANA --version", {"pelmar-host " QV_VERSION "\n"}, {}},
    };
    const std::string out = testing::TempDir() + "hostapp_help.txt";
    for (const Row& row : rows) {
        SCOPED_TRACE(row.arguments);
        const std::string command =
            "env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM timeout 60 '" QV_HOST_EXECUTABLE
            "' " +
            std::string(row.arguments) + " > '" + out + "' 2>&1 < /dev/null";
        const int status = std::system(command.c_str());
        std::ifstream in(out);
        std::ostringstream text;
        text << in.rdbuf();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << text.str();
        for (const std::string& expected : row.present)
            EXPECT_NE(text.str().find(expected), std::string::npos) << expected << " in\n"
                                                                    << text.str();
        for (const std::string& english : row.absent)
            EXPECT_EQ(text.str().find(english), std::string::npos) << english << " in\n"
                                                                   << text.str();
    }
}

TEST(HostAppTest, AScriptedRunPrintsAStartUpFailureAndExits) {
    struct Row {
        const char* name;
        std::string environment;
        std::string arguments;
        std::string message; // what follows "ERROR: "
        // Rows that give no fifth value run off screen.
        const char* display = kOffScreen;
    };
    // Begins with a blank because it is put right after the server's address.
    const std::string run = " --user ANA --company 1 --run-date 29/02/2024";
    // In the password row the server is down as well, yet the message is about the password: it is
    // looked for before the server is called, and an empty variable counts as none. The row
    // without company and date is not a complete scripted run, but its failure must be printed all
    // the same.
    const Row rows[] = {
        {"server down", "PELMAR_PASSWORD=x", "--server 127.0.0.1:1" + run,
         "No se puede conectar con el servidor de aplicaciones 127.0.0.1:1"},
        {"embedded database missing", "PELMAR_PASSWORD=x",
         "--server embedded:/nonexistent/qv.db" + run,
         "No existe la base de datos del servidor integrado: /nonexistent/qv.db"},
        {"no password and nobody to ask", "PELMAR_PASSWORD=", "--server 127.0.0.1:1" + run,
         "Falta la contraseña de ANA (PELMAR_PASSWORD)"},
        {"no display, no script", "PELMAR_PASSWORD=x", "--server 127.0.0.1:1 --user ANA",
         "No se puede conectar con el servidor de aplicaciones 127.0.0.1:1"},
        {"no display named at all", "PELMAR_PASSWORD=x", "--server 127.0.0.1:1" + run,
         "No se puede conectar con el servidor de aplicaciones 127.0.0.1:1", kNoDisplay},
        {"a plug-in that is not there", "PELMAR_PASSWORD=x",
         "--plugin /nonexistent/libqv.so --server 127.0.0.1:1" + run,
         "No se pudo cargar el complemento: /nonexistent/libqv.so"},
        {"the same, one dash", "PELMAR_PASSWORD=x",
         "-plugin /nonexistent/libqv.so --server 127.0.0.1:1" + run,
         "No se pudo cargar el complemento: /nonexistent/libqv.so"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const Outcome outcome = runHost(row.environment, row.arguments, row.display);
        EXPECT_EQ(outcome.exitCode, 1) << outcome.out;
        // The output has to begin with the error, so nothing may be printed before it. Exit code 1
        // also tells a reported failure from a hang, which would give 124.
        EXPECT_EQ(outcome.out.rfind("ERROR: " + row.message, 0), 0u) << outcome.out;
    }
}

// The host killed at any moment of a run, the earlier run's pair going aside: the public
// folder holds whole pairs or nothing.
TEST(HostAppTest, AHostKilledMidRunLeavesNoHalfDelivery) {
    qv::test::DemoDatabase demo;
    demo.AddRecords(100000); // files of some megabytes, so the copy takes a while
    const std::string endpoint = demo.EmbeddedEndpoint().toStdString();
    const std::string publicFolder = demo.PublicFolder().toStdString();
    // The delays spread the kill over different stages of a run; which stage each one hits depends
    // on the machine. The rounds share one public folder, so a later run may find a pair that an
    // earlier one delivered.
    for (const int ms : {150, 400, 700, 1000, 1300, 1700, 2200, 3000}) {
        SCOPED_TRACE(std::to_string(ms) + " ms");
        // Without --rerun, a round after a finished one would find the date already generated and
        // deliver nothing, so the kill would test nothing.
        std::vector<std::string> args = {
            QV_HOST_EXECUTABLE, "--server", endpoint,     "--user",     "ANA",
            "--company",        "1",        "--run-date", "31/01/2030", "--rerun"};
        // posix_spawn wants an array of pointers that ends with a null. They point into the
        // strings of args, which therefore must stay unchanged until the process is started.
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        // This is the whole environment of the child: nothing is inherited, so settings of the
        // person running the tests cannot change the run.
        std::vector<std::string> env = {
            "QT_QPA_PLATFORM=offscreen",
            "PELMAR_PASSWORD=" + qv::test::DemoDatabase::Password().toStdString(),
            "PELMAR_ROOT=" + demo.Folder().toStdString() + "/root",
            "TEMP=" + demo.Folder().toStdString() + "/tmp", "HOME=" + demo.Folder().toStdString()};
        std::vector<char*> envp;
        for (auto& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        posix_spawn_file_actions_t quiet;
        posix_spawn_file_actions_init(&quiet);
        posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);
        pid_t pid = 0;
        // Started directly and not through runHost, because the signal must hit the host itself.
        // With a shell and timeout in between, the kill would end one of those and the host could
        // go on writing.
        ASSERT_EQ(posix_spawn(&pid, QV_HOST_EXECUTABLE, &quiet, nullptr, argv.data(), envp.data()),
                  0);
        posix_spawn_file_actions_destroy(&quiet);
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        ::kill(pid, SIGKILL);
        // Waiting makes sure that the process is gone before the folder is read. A host that
        // finished before the delay ended stays a zombie until this call, so its process number is
        // still its own when the signal is sent.
        int status = 0;
        ::waitpid(pid, &status, 0);

        QStringList headers, items;
        // Names that begin with a dot are not listed unless QDir::Hidden is given, so a hidden
        // temporary file left by the kill would not count as delivered.
        for (const QFileInfo& f :
             QDir(QString::fromStdString(publicFolder)).entryInfoList(QDir::Files)) {
            // Both files of a pair carry a prefix of seven characters and then the same text.
            // Cutting "SAPCAB_" from one name and seven characters from the other leaves two equal
            // strings, one in each list.
            const QString name = f.fileName();
            (name.startsWith(QStringLiteral("SAPCAB_")) ? headers : items) << name.mid(7);
            QFile file(f.absoluteFilePath());
            ASSERT_TRUE(file.open(QIODevice::ReadOnly));
            // An empty file fails this too, as does one that stops in the middle of a line.
            EXPECT_TRUE(file.readAll().endsWith("\r\n")) << name.toStdString() << " is cut short";
        }
        // Two empty lists are equal, so a kill before the delivery passes; a header or an item on
        // its own does not.
        headers.sort();
        items.sort();
        EXPECT_EQ(headers, items) << "a file without its pair";
    }
}

// The demo's runs without a display: the bar ends at the whole count, and a run that ended
// with errors prints, after its outcome, the documents of the report and their reasons.
TEST(HostAppTest, AScriptedRunEndsAtItsCountAndSaysWhyItEndedWithErrors) {
    qv::test::DemoDatabase demo;
    const std::string environment = scriptedEnvironment(demo);
    const std::string run = scriptedRun(demo) + " --run-date ";

    Outcome outcome = runHost(environment, run + "29/02/2024");
    EXPECT_EQ(outcome.exitCode, 0) << outcome.out;
    EXPECT_NE(outcome.out.find("] 2400 de 2400"), std::string::npos) << outcome.out;
    EXPECT_NE(outcome.out.find("Proceso Terminado Exitosamente."), std::string::npos)
        << outcome.out;

    outcome = runHost(environment, run + "31/01/2024");
    EXPECT_EQ(outcome.exitCode, 1) << outcome.out;
    EXPECT_NE(outcome.out.find("] 1266 de 1266"), std::string::npos) << outcome.out;
    const size_t end = outcome.out.find("Proceso Terminado con Errores. Ver Detalle.");
    ASSERT_NE(end, std::string::npos) << outcome.out;
    for (const char* reason :
         {"901  Documento 901 del 31/01/2024: no cuadra",
          "902  Documento 902 del 31/01/2024, línea 3: la clave 50 no corresponde a la naturaleza "
          "D.",
          "903  Documento 903 del 31/01/2024, línea 1: la cuenta 51050601 exige centro de costo."})
        EXPECT_GT(outcome.out.find(reason, end), end) << reason << " in\n" << outcome.out;
}

// A scripted check writes nothing and prints the panel; a scripted run of a date delivered
// before generates nothing unless told to, and then keeps the earlier pair aside.
TEST(HostAppTest, AScriptedCheckWritesNothingAndASecondRunNeedsRerun) {
    qv::test::DemoDatabase demo;
    const std::string environment =
        "PELMAR_PASSWORD='" + qv::test::DemoDatabase::Password().toStdString() + "' PELMAR_ROOT='" +
        demo.Folder().toStdString() + "/root' TEMP='" + demo.Folder().toStdString() +
        "/tmp' HOME='" + demo.Folder().toStdString() + "'";
    const std::string run = "--server '" + demo.EmbeddedEndpoint().toStdString() +
                            "' --user ANA --company 1 --public-folder '" +
                            demo.PublicFolder().toStdString() + "' --run-date ";
    // Lists files only, so the subfolder with the replaced ones is left out, and sorts by name, so
    // that two listings can be compared directly.
    const auto delivered = [&demo] {
        return QDir(demo.PublicFolder()).entryList(QDir::Files, QDir::Name);
    };

    // This date has the three faulty documents, so the check must name them and exit with 1, as a
    // real run would, but leave the public folder empty.
    Outcome outcome = runHost(environment, run + "31/01/2024 --check-only");
    EXPECT_EQ(outcome.exitCode, 1) << outcome.out;
    for (const char* said : {"1266 de 1266", "Validación Terminada con Errores. Ver Detalle.",
                             "Resultado de la validación", "Rechazados: 3",
                             "Validación: no se escribió ni se entregó ningún archivo.",
                             "Documento 902 del 31/01/2024"})
        EXPECT_NE(outcome.out.find(said), std::string::npos) << said << " in\n" << outcome.out;
    EXPECT_TRUE(delivered().isEmpty());

    outcome = runHost(environment, run + "29/02/2024");
    ASSERT_EQ(outcome.exitCode, 0) << outcome.out;
    EXPECT_NE(outcome.out.find("Archivos entregados:"), std::string::npos) << outcome.out;
    // Kept to compare with the folder after each later run; a delivery is two files.
    const QStringList first = delivered();
    ASSERT_EQ(first.size(), 2);

    // The date was delivered just above, so the host asks before doing it again. In a scripted run
    // it prints the question and answers "No" itself, and exits with 3, which a script can tell
    // from the 1 of a failure.
    outcome = runHost(environment, run + "29/02/2024");
    EXPECT_EQ(outcome.exitCode, 3) << outcome.out;
    EXPECT_NE(outcome.out.find("PREGUNTA: La interfaz de 29/02/2024 de la empresa 1 ya se generó"),
              std::string::npos)
        << outcome.out;
    EXPECT_NE(outcome.out.find("Respuesta: No"), std::string::npos) << outcome.out;
    EXPECT_EQ(delivered(), first);

    // With --rerun the same question is answered "Sí", and a new pair takes the place of the
    // first.
    outcome = runHost(environment, run + "29/02/2024 --rerun");
    EXPECT_EQ(outcome.exitCode, 0) << outcome.out;
    EXPECT_NE(outcome.out.find("Respuesta: Sí"), std::string::npos) << outcome.out;
    const QStringList second = delivered();
    ASSERT_EQ(second.size(), 2);
    // Both runs are of the same date, so the names have to differ in something else.
    EXPECT_NE(second, first);
    const QStringList aside =
        QDir(demo.PublicFolder() + QStringLiteral("/Reemplazados")).entryList(QDir::Files);
    ASSERT_EQ(aside.size(), 2);
    // entryList sorts by name unless told otherwise, so equal positions in the two lists belong to
    // the same file. chopped(4) takes off the extension: a first file "A.txt" must be kept aside
    // under a name that begins with "A_".
    for (int i = 0; i < 2; ++i)
        EXPECT_TRUE(aside[i].startsWith(first[i].chopped(4) + QLatin1Char('_')))
            << aside[i].toStdString();
}

} // namespace

// The scripted host killed (SIGKILL) at each rename of its delivery, through strace's fault
// injection: at every step each header of the public folder has its whole item file beside
// it and the date has one header at most; the next run (--rerun) finishes what the killed
// one started and leaves one current pair, the others kept in Reemplazados.
TEST(HostAppTest, AScriptedRunKilledAtAnyRenameOfItsDeliveryLeavesWholePairs) {
    if (std::system("command -v strace > /dev/null 2>&1") != 0)
        GTEST_SKIP() << "strace is not installed (scripts/install-deps.sh installs it)";
    qv::test::DemoDatabase demo;
    const std::string environment = scriptedEnvironment(demo);
    const std::string run = scriptedRun(demo) + " --rerun --run-date 29/02/2024";
    const QDir folder(demo.PublicFolder());
    const auto check = [&](const char* when) {
        const QStringList headers = folder.entryList({QStringLiteral("SAPCAB_*")}, QDir::Files);
        EXPECT_LE(headers.size(), 1) << when;
        for (const QString& header : headers) {
            const QFileInfo items(folder.filePath(QStringLiteral("SAPDET_") + header.mid(7)));
            EXPECT_TRUE(items.exists()) << when << ": " << header.toStdString() << " alone";
            EXPECT_EQ(items.size(), 270933) << when << ": items cut";
        }
        return headers.size();
    };
    ASSERT_EQ(runHost(environment, run).exitCode, 0);
    for (int call = 1; call <= 4; ++call) {
        const std::string when = "killed at rename " + std::to_string(call);
        runHost(environment, run,
                std::string(kOffScreen) + " strace -f -o /dev/null -e inject=renameat2:signal=" +
                    "SIGKILL:when=" + std::to_string(call) + " env");
        check(when.c_str());
        const Outcome next = runHost(environment, run);
        EXPECT_EQ(next.exitCode, 0) << when << next.out;
        EXPECT_EQ(check(when.c_str()), 1);
        EXPECT_EQ(folder.entryList(QDir::Files | QDir::Hidden).size(), 2) << when;
    }
    EXPECT_EQ(QDir(folder.filePath(QStringLiteral("Reemplazados"))).entryList(QDir::Files).size(),
              16)
        << "every earlier pair kept, the killed runs' too: 8 pairs";
    // And at moments that fall anywhere from the log-in to the delivery.
    for (const char* delay : {"0.4", "0.8", "1.2", "1.6"}) {
        const std::string when = std::string("killed after ") + delay + " s";
        runHost(environment, run, std::string(kOffScreen) + " timeout -s KILL " + delay + " env");
        check(when.c_str());
    }
    EXPECT_EQ(runHost(environment, run).exitCode, 0);
    EXPECT_EQ(check("after the kills"), 1);
    EXPECT_EQ(folder.entryList(QDir::Files | QDir::Hidden).size(), 2);
}
