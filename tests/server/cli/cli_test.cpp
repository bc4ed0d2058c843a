// The qvorpane-server command line, run as a separate process.
#include "auth/users.h"
#include "base/journal_entry.h"
#include "db/dialect.h"
#include "db/sqlite_dialect.h"
#include "demo/demo_data.h"
#include "qvorpane.grpc.pb.h"
#include "support/temp_folder.h"

#include <arpa/inet.h>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pty.h>
#include <signal.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace qv::server;

namespace {

// An exit code of -1 means that the process did not exit by itself, for example because a signal
// ended it.
struct CommandResult {
    int exitCode = -1;
    std::string out;
    std::string err;
};

std::string slurp(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Gives each test a temporary folder of its own and runs the program there, so relative names such
// as "qv.db" in the arguments and in the expected messages refer to that folder. The database
// helpers open the same file from the test process to see what a command stored.
class CliTest : public ::testing::Test {
  protected:
    // Runs the server's command line in the test folder with `environment` and `input` on
    // standard input.
    CommandResult run(const std::string& arguments, const std::string& environment = "",
                      const std::string& input = "") {
        // Written on every run, even when empty. A command that reads a password then meets the
        // end of its input at once and does not wait on the test's own standard input.
        std::ofstream(folder / "in.txt") << input;
        // The arguments pass through a shell, so quoting inside them works ('Marta Ruiz', '').
        // `environment` is handed to env and may hold assignments as well as "-u NAME" options; a
        // value with spaces would need quotes of its own.
        const std::string command = "cd '" + folder.path().string() + "' && env " + environment +
                                    " '" QV_SERVER_EXECUTABLE "' " + arguments +
                                    " < in.txt > out.txt 2> err.txt";
        const int status = std::system(command.c_str());
        // The output files are read after the command has ended, since std::system waits for it.
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, slurp(folder / "out.txt"),
                slurp(folder / "err.txt")};
    }

    // Expects a query whose first column is an integer, such as a COUNT. The connection is opened
    // anew for each question, so it sees what the last command committed.
    int64_t count(const std::string& sql) {
        auto db = OpenSqlite((folder / "qv.db").string());
        return IntegerOf(QueryRow(*db, sql).at(0));
    }

    // Returns the columns of a single row. A NULL becomes "(null)", which lets a test tell it from
    // an empty text.
    std::vector<std::string> texts(const std::string& sql) {
        auto db = OpenSqlite((folder / "qv.db").string());
        std::vector<std::string> values;
        for (const SqlValue& value : QueryRow(*db, sql))
            values.push_back(IsNull(value) ? "(null)" : TextOf(value));
        return values;
    }

    struct TerminalResult {
        int exitCode = -1;
        std::string screen; ///< all the program wrote to its terminal
    };

    // Runs `argv` in the test folder on a terminal of its own, typing each of `lines` once
    // the program has asked for it ("Contraseña: ", "Repita la contraseña: ").
    TerminalResult runOnTerminal(std::vector<std::string> argv,
                                 const std::vector<std::string>& lines) {
        // execv wants writable char pointers ended by a null pointer. They point into `argv`,
        // taken by value for that purpose, so the vector must not change from here on.
        std::vector<char*> words;
        for (std::string& word : argv)
            words.push_back(word.data());
        words.push_back(nullptr);
        int terminal = -1;
        // The child gets a new pseudo-terminal as standard input, output and error; the parent
        // reads and types at the other end.
        const pid_t pid = forkpty(&terminal, nullptr, nullptr, nullptr);
        // The child may only go on to execv or _exit. _exit skips the exit handlers and buffered
        // output that it inherited from the test process.
        if (pid == 0) {
            if (chdir(folder.path().c_str()) != 0)
                _exit(127);
            // With the variable set, the program could take the password from there and would not
            // ask for it.
            unsetenv("QV_PASSWORD");
            execv(words[0], words.data());
            _exit(127);
        }
        TerminalResult result;
        size_t typed = 0;
        char buffer[512];
        for (;;) {
            // On Linux the read fails, instead of returning 0, once the child has closed its side
            // of the terminal, so an error here is the normal end of the loop.
            const ssize_t n = read(terminal, buffer, sizeof buffer);
            if (n <= 0)
                break;
            result.screen.append(buffer, static_cast<size_t>(n));
            // Counts over the whole screen each time, because one prompt may arrive split between
            // two reads. Leaving out the first letter matches both "Contraseña: " and "contraseña:
            // ", while the final message, which lacks the colon, is not counted.
            const size_t prompts = [&] {
                size_t count = 0;
                for (size_t at = 0;
                     (at = result.screen.find("ontraseña: ", at)) != std::string::npos; ++at)
                    ++count;
                return count;
            }();
            // The number of lines typed stays at or below the number of prompts seen: after the
            // first prompt one line goes out, and the second waits for the second prompt. Typing
            // earlier could be echoed before the program turns echo off.
            while (typed < lines.size() && typed < prompts) {
                const std::string line = lines[typed++] + "\n";
                if (write(terminal, line.data(), line.size()) < 0)
                    break;
            }
        }
        close(terminal);
        int status = 0;
        // Collects the child's status after the terminal is closed, which also keeps it from
        // remaining as a zombie.
        waitpid(pid, &status, 0);
        result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return result;
    }

    // The user must exist: the result of FindUser is dereferenced unchecked. The password is
    // verified against the stored hash, since the plain text cannot be read back.
    bool passwordIs(const std::string& user, const std::string& password) {
        auto db = OpenSqlite((folder / "qv.db").string());
        return VerifyPassword(FindUser(*db, user)->passwordHash, password);
    }

    test::TempFolder folder;
};

TEST_F(CliTest, InitDemoWritesTheDemoDataAndWillNotOverwriteIt) {
    CommandResult r = run("init-demo --db qv.db", "QV_DEMO_PASSWORD=demo1");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(count("SELECT COUNT(*) FROM NM_SAPMC WHERE COD_EMPR = 1"),
              demo::kFirstDateRecords + demo::kSecondDateRecords);
    EXPECT_TRUE(passwordIs("ANA", "demo1"));
    // Without --public-folder the demo company gets the folder "publico" next to the database,
    // stored as an absolute path.
    EXPECT_EQ(count("SELECT COUNT(*) FROM GN_PAKAC WHERE ARC_PHAT = '" +
                    (folder / "publico").string() + "'"),
              1);

    // A second run with another password makes the refusal visible: if anything had been
    // overwritten, ANA's password would be demo2.
    r = run("init-demo --db qv.db", "QV_DEMO_PASSWORD=demo2");
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.err.find("no está vacía; use --force"), std::string::npos) << r.err;
    EXPECT_TRUE(passwordIs("ANA", "demo1"));

    // This time the password comes from standard input and the public folder is given, so one run
    // covers --force and both alternatives.
    r = run("init-demo --db qv.db --force --public-folder /srv/publico", "", "demo3\n");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(passwordIs("LUIS", "demo3"));
    EXPECT_EQ(count("SELECT COUNT(*) FROM GN_PAKAC WHERE ARC_PHAT = '/srv/publico'"), 1);
}

TEST_F(CliTest, UsersGetTheirPasswordFromTheEnvironmentOrStandardInputOnly) {
    ASSERT_EQ(run("init-demo --db qv.db", "QV_DEMO_PASSWORD=demo").exitCode, 0);
    // The code is typed in lower case and stored in upper case. "--companies 1,2" must give two
    // rows, one for each company.
    CommandResult r =
        run("add-user --db qv.db --user marta --name 'Marta Ruiz' --type U --companies 1,2", "",
            "clave marta\n");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(passwordIs("MARTA", "clave marta"));
    EXPECT_EQ(count("SELECT COUNT(*) FROM GN_USEMP WHERE COD_USUA = 'MARTA'"), 2);

    r = run("set-password --db qv.db --user marta", "QV_PASSWORD=nueva-clave");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(passwordIs("MARTA", "nueva-clave"));
    // Five characters pass a minimum of 4. The same password is refused further down under a
    // minimum of 6 although it takes more than six bytes, so characters are counted and not bytes.
    r = run("set-password --db qv.db --user marta --min-password-length 4", "QV_PASSWORD=ñandú");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(passwordIs("MARTA", "ñandú"));

    struct Row {
        const char* name;
        const char* arguments;
        const char* input;
        const char* message;
        int exitCode;
    };
    // Exit code 2 stands for a command line that is wrong or incomplete, 1 for a request that was
    // understood and refused. The password row gives " pedro " for the user Pedro, so neither case
    // nor surrounding spaces get round that rule.
    const Row refusals[] = {
        {"a password option", "set-password --db qv.db --user marta --password x", "y\n",
         "opción desconocida --password", 2},
        {"no password at all", "set-password --db qv.db --user marta", "",
         "falta la contraseña: póngala en QV_PASSWORD", 2},
        {"a password of one character", "set-password --db qv.db --user marta", "a\n",
         "la contraseña es demasiado corta: al menos 10 caracteres", 1},
        {"five characters of ten bytes under a longer policy",
         "set-password --db qv.db --user marta --min-password-length 6", "ñandú\n",
         "al menos 6 caracteres", 1},
        {"the user's code",
         "add-user --db qv.db --user Pedro --name P --type U --companies 1 "
         "--min-password-length 4",
         " pedro \n", "la contraseña no puede ser el código del usuario", 1},
        {"a malformed policy", "set-password --db qv.db --user marta --min-password-length x",
         "una clave larga\n", "--min-password-length debe ser un número entero", 2},
        {"a type the server does not know",
         "add-user --db qv.db --user PEPE --name P --type Z --companies 1", "una clave larga\n",
         "--type debe ser A (administrador) o U (usuario): 'Z'", 2},
        {"an existing user", "add-user --db qv.db --user ANA --name A --type U --companies 1",
         "una clave larga\n", "el usuario ANA ya existe", 1},
        {"a company that does not exist",
         "add-user --db qv.db --user PEPE --name P --type U --companies 7", "una clave larga\n",
         "la empresa 7 no existe", 1},
        {"an unknown user", "set-password --db qv.db --user NADIE", "una clave larga\n",
         "no existe el usuario NADIE", 1},
    };
    for (const Row& row : refusals) {
        SCOPED_TRACE(row.name);
        r = run(row.arguments, "", row.input);
        EXPECT_EQ(r.exitCode, row.exitCode) << r.err;
        EXPECT_NE(r.err.find(row.message), std::string::npos) << r.err;
    }
    // None of the refusals may have changed anything: MARTA keeps her last password, and the three
    // users are the two of the demo and MARTA, without PEPE or Pedro.
    EXPECT_TRUE(passwordIs("MARTA", "ñandú"));
    EXPECT_EQ(count("SELECT COUNT(*) FROM GN_USUAR"), 3);
}

// On a terminal the password is asked twice: a typing mistake would lock its user out.
TEST_F(CliTest, OnATerminalThePasswordIsAskedTwice) {
    ASSERT_EQ(run("init-demo --db qv.db", "QV_DEMO_PASSWORD=demo").exitCode, 0);
    struct Row {
        const char* name;
        std::vector<std::string> typed;
        int exitCode;
        const char* said;
    };
    // The order counts: the first row changes the password and the second must leave it so, which
    // the last line of the test checks.
    const Row rows[] = {
        {"the same twice",
         {"otra clave buena", "otra clave buena"},
         0,
         "contraseña de ANA cambiada"},
        {"two different",
         {"otra clave buena", "otra clave mala"},
         1,
         "las dos contraseñas no coinciden; no se cambió nada"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The program is started directly, not through run(), whose redirected input would not be
        // a terminal.
        const TerminalResult r = runOnTerminal(
            {QV_SERVER_EXECUTABLE, "set-password", "--db", "qv.db", "--user", "ana"}, row.typed);
        EXPECT_EQ(r.exitCode, row.exitCode) << r.screen;
        EXPECT_NE(r.screen.find("Contraseña: "), std::string::npos) << r.screen;
        EXPECT_NE(r.screen.find("Repita la contraseña: "), std::string::npos) << r.screen;
        EXPECT_NE(r.screen.find(row.said), std::string::npos) << r.screen;
        // "otra clave" begins every password typed here, so finding it on the screen would mean
        // that the terminal echoed the typing.
        EXPECT_EQ(r.screen.find("otra clave"), std::string::npos) << "echoed: " << r.screen;
    }
    EXPECT_TRUE(passwordIs("ANA", "otra clave buena"));
}

TEST_F(CliTest, UnlockEndsALockOutAlsoInADatabaseOlderThanLockOuts) {
    ASSERT_EQ(run("init-demo --db qv.db", "QV_DEMO_PASSWORD=demo").exitCode, 0);
    {
        // Dropping the table imitates a database made before lock-outs existed. The unlock that
        // follows has to succeed all the same.
        auto db = OpenSqlite((folder / "qv.db").string());
        db->executeScript("DROP TABLE GN_BLOQU");
    }
    CommandResult r = run("unlock --db qv.db --user ana");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "usuario ANA desbloqueado\n");
    {
        auto db = OpenSqlite((folder / "qv.db").string());
        // The insert needs the dropped table to be there again. ANA is locked until 2999, so time
        // alone cannot free her; LUIS has three failures and no lock, and his row must survive the
        // unlocking of ANA.
        Execute(*db, "INSERT INTO GN_BLOQU (COD_USUA, NRO_FALL, FEC_BLOQ) VALUES "
                     "('ANA', 20, '2999-01-01 00:00:00'), ('LUIS', 3, NULL)");
    }
    r = run("unlock --db qv.db --user ANA");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(count("SELECT COUNT(*) FROM GN_BLOQU WHERE COD_USUA = 'ANA'"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM GN_BLOQU WHERE COD_USUA = 'LUIS'"), 1);

    // An unknown user is a refusal (1), a missing --user a usage error (2).
    r = run("unlock --db qv.db --user NADIE");
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("no existe el usuario NADIE"), std::string::npos) << r.err;
    r = run("unlock --db qv.db");
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.err.find("falta --user"), std::string::npos) << r.err;
}

// Help and version need neither a database nor a display, and go to standard output; a
// command's help gives each option with its meaning and its default.
TEST_F(CliTest, HelpAndVersionAnswerAndExitZero) {
    struct Row {
        const char* arguments;
        std::vector<std::string> present, absent;
    };
    // `present` lists pieces the answer must contain and `absent` pieces that belong to other
    // commands or to the general help, so help that prints too much fails as well.
    const Row rows[] = {
        {"--help",
         {"uso: qvorpane-server ORDEN [OPCIÓN]...\n", "  serve            atiende a los clientes",
          "  confine-readers  confina los textos", "  generate         ejecuta una generación",
          "Entorno:\n  QV_PASSWORD\n", "Estado de salida:\n  0\n", "  2\n      Un error de uso",
          "Ejemplos:\n"},
         {"--db ARCHIVO"}},
        {"-h", {"  sap-settings     muestra y cambia"}, {}},
        {"--version", {"qvorpane-server " QV_VERSION "\n"}, {"uso:"}},
        {"company --help",
         {"uso: qvorpane-server company --db ARCHIVO --company N [--public-folder CARPETA]\n",
          "  --use-rftp S|N\n      S: los archivos no se copian en la carpeta pública.",
          "Predeterminado: N.\n"},
         {"--listen", "Entorno:"}},
        {"serve --db qv.db --help",
         {"  --output-retention-days N\n", "Predeterminado: 7.", "  --stop-grace SEGUNDOS\n",
          "Predeterminado: 5.", "  --metrics-listen EQUIPO:PUERTO\n", "Predeterminado: off.",
          "  --listen EQUIPO:PUERTO\n      La dirección en la que escucha."},
         {"--force", "--companies"}},
        {"set-password -h",
         {"uso: qvorpane-server set-password --db ARCHIVO --user CÓDIGO", "QV_PASSWORD",
          "  --min-password-length N\n", "Predeterminado: 10."},
         {"add-user"}},
        {"generate --help",
         {"  --deliver-to CARPETA\n", "Predeterminado: la carpeta pública", "Estado de salida:\n",
          "2 si no se"},
         {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.arguments);
        // The display variables are removed from the environment, so an answer that needed a
        // graphical session would fail here.
        const CommandResult r =
            run(row.arguments, "-u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM");
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.err, "");
        for (const std::string& text : row.present)
            EXPECT_NE(r.out.find(text), std::string::npos) << text << " in\n" << r.out;
        for (const std::string& text : row.absent)
            EXPECT_EQ(r.out.find(text), std::string::npos) << text << " in\n" << r.out;
    }
    // One of the rows names qv.db together with --help: asking for help must not create that file.
    EXPECT_FALSE(std::filesystem::exists(folder / "qv.db"));
}

// A usage error says what is wrong and prints the usage of its command only, exit code 2;
// a failure (a missing database, a refusal) exits 1.
TEST_F(CliTest, AUsageErrorPrintsItsCommandsUsageOnly) {
    struct Row {
        const char* arguments;
        int exitCode;
        std::vector<std::string> present, absent;
    };
    // An unknown command stays an error even with --help behind it. The last row is the
    // counterpart: its command line is correct and only the database is missing, so it exits 1 and
    // prints no usage.
    const Row rows[] = {
        {"bogus --help", 2, {"qvorpane-server: orden desconocida 'bogus'\n", "--help"}, {"uso:"}},
        {"", 2, {"qvorpane-server: falta la orden\n"}, {"uso:"}},
        {"unlock --db qv.db",
         2,
         {"qvorpane-server: falta --user\n",
          "uso: qvorpane-server unlock --db ARCHIVO --user CÓDIGO\n",
          "Vea 'qvorpane-server unlock --help'"},
         {"--listen", "generate", "company"}},
        {"runs --db qv.db --colour",
         2,
         {"opción desconocida --colour para runs", "uso: qvorpane-server runs "},
         {"unlock", "--listen"}},
        {"unlock --db no-existe.db --user ANA",
         1,
         {"qvorpane-server: la base de datos no-existe.db no existe (ejecute primero init-demo "
          "--db no-existe.db)\n"},
         {"uso:"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.arguments);
        const CommandResult r = run(row.arguments);
        EXPECT_EQ(r.exitCode, row.exitCode) << r.err;
        // Error texts belong on standard error; standard output stays empty for whatever reads the
        // command's result.
        EXPECT_EQ(r.out, "");
        for (const std::string& text : row.present)
            EXPECT_NE(r.err.find(text), std::string::npos) << text << " in\n" << r.err;
        for (const std::string& text : row.absent)
            EXPECT_EQ(r.err.find(text), std::string::npos) << text << " in\n" << r.err;
    }
}

TEST_F(CliTest, CompanyShowsAndChangesTheDeliveryRow) {
    ASSERT_EQ(run("init-demo --db qv.db", "QV_DEMO_PASSWORD=demo").exitCode, 0);
    const std::string row1 = "SELECT USA_RFTP, ARC_PHAT, ACT_USUA FROM GN_PAKAC WHERE COD_EMPR = 1";
    // Without a change option the command only shows the row, so this output is what init-demo
    // stored.
    CommandResult r = run("company --db qv.db --company 1");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out,
              "Parámetros de entrega de la empresa 1:\n"
              "  public-folder  " +
                  (folder / "publico").string() +
                  "\n"
                  "  use-rftp       N  (el cliente copia los archivos en la carpeta pública)\n");

    // Goes in with spaces around the folder and a lower-case "s"; the row must hold the trimmed
    // path and "S". ACT_USUA then names the server as the author of the change.
    r = run("company --db qv.db --company 1 --public-folder ' /srv/pelmar/publico ' --use-rftp s");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("  public-folder  /srv/pelmar/publico\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("  use-rftp       S  (los archivos no se copian"), std::string::npos)
        << r.out;
    EXPECT_EQ(texts(row1), (std::vector<std::string>{"S", "/srv/pelmar/publico", "QVSERVER"}));
    // Changes a single option; the folder set before has to stay.
    r = run("company --db qv.db --company 1 --use-rftp N");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(texts(row1), (std::vector<std::string>{"N", "/srv/pelmar/publico", "QVSERVER"}));

    struct Refusal {
        const char* name;
        const char* arguments;
        const char* message;
    };
    const Refusal refusals[] = {
        {"no company", "company --db qv.db --use-rftp S", "falta --company"},
        {"a company that does not exist", "company --db qv.db --company 9 --use-rftp S",
         "la empresa 9 no existe"},
        {"a relative folder", "company --db qv.db --company 1 --public-folder publico",
         "--public-folder debe ser una carpeta absoluta: 'publico'"},
        {"neither S nor N", "company --db qv.db --company 1 --use-rftp si",
         "--use-rftp debe ser S o N: 'si'"},
        {"an option of another command", "company --db qv.db --company 1 --bukrs CO10",
         "opción desconocida --bukrs para company"},
    };
    for (const Refusal& refusal : refusals) {
        SCOPED_TRACE(refusal.name);
        r = run(refusal.arguments);
        // The codes differ between the rows, so only failure is required here; the message tells
        // the cases apart.
        EXPECT_NE(r.exitCode, 0);
        EXPECT_NE(r.err.find(refusal.message), std::string::npos) << r.err;
    }
    EXPECT_EQ(texts(row1), (std::vector<std::string>{"N", "/srv/pelmar/publico", "QVSERVER"}));

    // A company without a row: shown as such, made by the first change, emptied folder as none.
    {
        auto db = OpenSqlite((folder / "qv.db").string());
        // Removes the row that the demo made, to reach the state of a company that has none.
        Execute(*db, "DELETE FROM GN_PAKAC WHERE COD_EMPR = 2");
    }
    r = run("company --db qv.db --company 2");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "La empresa 2 no tiene parámetros de entrega; créelos con --public-folder "
                     "CARPETA o --use-rftp S.\n");
    // Only the folder is given, so the new row must take N for USA_RFTP by itself.
    ASSERT_EQ(run("company --db qv.db --company 2 --public-folder /srv/dos").exitCode, 0);
    EXPECT_EQ(texts("SELECT USA_RFTP, ARC_PHAT FROM GN_PAKAC WHERE COD_EMPR = 2"),
              (std::vector<std::string>{"N", "/srv/dos"}));
    // The quotes reach the shell and become an empty argument, which differs from leaving the
    // option out: it clears the folder, stored as NULL and shown as "(ninguna)".
    r = run("company --db qv.db --company 2 --public-folder ''");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("  public-folder  (ninguna)\n"), std::string::npos) << r.out;
    EXPECT_EQ(texts("SELECT USA_RFTP, ARC_PHAT FROM GN_PAKAC WHERE COD_EMPR = 2"),
              (std::vector<std::string>{"N", "(null)"}));
}

TEST_F(CliTest, ServeRefusesANonLoopbackAddressWithoutTls) {
    ASSERT_EQ(run("init-demo --db qv.db", "QV_DEMO_PASSWORD=demo").exitCode, 0);
    CommandResult r = run("serve --db qv.db --listen 0.0.0.0:0 --output salida");
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("no se escucha en 0.0.0.0:0 sin TLS"), std::string::npos) << r.err;
    // A certificate without its key is incomplete, and so a usage error, even though a loopback
    // address would need neither.
    r = run("serve --db qv.db --listen 127.0.0.1:0 --output salida --tls-cert c.pem");
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.err.find("--tls-cert y --tls-key van juntas"), std::string::npos) << r.err;
    r = run("serve --db qv.db --listen 127.0.0.1:0 --output salida --idle-minutes 0");
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.err.find("--idle-minutes debe ser un número de minutos mayor que 0: '0'"),
              std::string::npos)
        << r.err;
}

TEST_F(CliTest, ServeTakesItsLimitsAsWholeNumbers) {
    ASSERT_EQ(run("init-demo --db qv.db", "QV_DEMO_PASSWORD=demo").exitCode, 0);
    // Covers a negative number, a unit, a fraction, an exponent, a word, and a number that is
    // whole but above the limit of 1000000000.
    for (const std::string option :
         {"--calls-per-session -1", "--statement-time-limit 15m", "--stalled-stream-limit 60.5",
          "--document-lines 1e5", "--calls-per-session 99999999999",
          "--database-connections eight"}) {
        SCOPED_TRACE(option);
        const CommandResult r =
            run("serve --db qv.db --listen 127.0.0.1:0 --output salida " + option);
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_NE(r.err.find(option.substr(0, option.find(' ')) +
                             " debe ser un número entero de 0 a 1000000000"),
                  std::string::npos)
            << r.err;
    }
}

TEST_F(CliTest, EveryCommandButInitDemoRefusesAMissingOrEmptyDatabase) {
    // Three databases that are not the server's: one that does not exist, an empty file, and a
    // valid SQLite file with a foreign table.
    std::ofstream(folder / "vacia.db").close();
    OpenSqlite((folder / "otra.db").string())->executeScript("CREATE TABLE notas (texto TEXT)");
    // Taken before any command runs, to show later that no tables were added to a foreign
    // database.
    const auto otherSize = std::filesystem::file_size(folder / "otra.db");
    for (const std::string db : {"no-existe.db", "vacia.db", "otra.db"}) {
        for (const std::string& command :
             {"serve --db " + db + " --listen 127.0.0.1:0 --output salida",
              "add-user --db " + db + " --user PEDRO --name Pedro --type U --companies 1",
              "set-password --db " + db + " --user ANA", "unlock --db " + db + " --user ANA",
              "sap-settings --db " + db + " --company 1", "company --db " + db + " --company 1"}) {
            SCOPED_TRACE(command);
            // The password is supplied and long enough, so the commands that want one cannot fail
            // for lack of it.
            const CommandResult r = run(command, "QV_PASSWORD=una-clave-larga");
            EXPECT_EQ(r.exitCode, 1) << "a failure, not a usage error";
            EXPECT_NE(r.err.find("la base de datos " + db), std::string::npos) << r.err;
            EXPECT_NE(r.err.find("ejecute primero init-demo --db " + db + ")"), std::string::npos)
                << r.err;
        }
    }
    // Opening a missing file with SQLite may create it, so these checks show that the refusal came
    // first: no new file, no changed size and no output folder.
    EXPECT_FALSE(std::filesystem::exists(folder / "no-existe.db"));
    EXPECT_EQ(std::filesystem::file_size(folder / "vacia.db"), 0u);
    EXPECT_EQ(std::filesystem::file_size(folder / "otra.db"), otherSize); // no table of ours
    EXPECT_FALSE(std::filesystem::exists(folder / "salida"));
}

// The database holds the payroll and the password hashes: it is made private, and a server
// refuses one that others can read, saying how to fix it.
TEST_F(CliTest, TheDatabaseIsPrivateAndAServerRefusesOneThatIsNot) {
    ::umask(022);
    // Under a umask of 022 a new file would usually be 0644. The 0600 expected below therefore has
    // to come from the command itself.
    ASSERT_EQ(run("init-demo --db qv.db", "QV_DEMO_PASSWORD=demo").exitCode, 0);
    for (const char* file : {"qv.db", "qv.db-wal"}) {
        // The write-ahead file may be gone once the last connection has closed, so it is checked
        // only if it exists.
        if (!std::filesystem::exists(folder / file))
            continue;
        const auto perms = std::filesystem::status(folder / file).permissions();
        EXPECT_EQ(perms & std::filesystem::perms::all,
                  std::filesystem::perms::owner_read | std::filesystem::perms::owner_write)
            << file;
    }
    // Adding read for group and others turns 0600 into 0644, the mode the message must show.
    std::filesystem::permissions(
        folder / "qv.db", std::filesystem::perms::group_read | std::filesystem::perms::others_read,
        std::filesystem::perm_options::add);
    const CommandResult r = run("serve --db qv.db --listen 127.0.0.1:0 --output salida");
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(
        r.err.find("otros usuarios pueden leer o escribir la base de datos qv.db (modo 0644)"),
        std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("chmod 600 qv.db"), std::string::npos) << r.err;
}

// The journal as a table: one line a run, its files with their SHA-256 below it, narrowed
// by company and date.
TEST_F(CliTest, RunsListsTheJournal) {
    ASSERT_EQ(run("init-demo --db qv.db", "QV_DEMO_PASSWORD=demo").exitCode, 0);
    CommandResult r = run("runs --db qv.db");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "no hay corridas registradas\n");

    // A SHA-256 in hexadecimal has 64 characters.
    const std::string sha(64, 'a');
    {
        auto db = OpenSqlite((folder / "qv.db").string());
        // The three runs cover a generation with files, a check without files whose SAP user holds
        // control characters, and a run with almost everything NULL. The numbered parameter ?1 is
        // bound once and fills both digests. char(155, 133, 8232, 8238) puts in U+009B, U+0085,
        // U+2028 and U+202E.
        Execute(*db,
                "INSERT INTO NM_SAPCR (COD_EMPR, FEC_PROC, RMT_IPRO, COD_USUA, USU_SAP, TIP_CORR, "
                "HOR_INIC, HOR_FINA, COD_RESU, NRO_DOCU, NRO_LINE, NRO_RECH, TOT_DEBI, TOT_CRED, "
                "ARC_CABE, SHA_CABE, ARC_DETA, SHA_DETA) VALUES "
                "(1, '2024-02-29 00:00:00', 7, 'ANA', 'SAPNOMINA', 'G', '2024-03-01 10:00:00', "
                "'2024-03-01 10:00:02', 0, 76, 2400, 0, 123456, 123456, 'SAPCAB_1_20240229_7.txt', "
                "?1, 'SAPDET_1_20240229_7.txt', ?1), "
                "(1, '2024-01-31 00:00:00', 8, 'LUIS', 'SAPÑ2' || char(27) || '[2J' || char(10) "
                "|| 'X' || char(155, 133, 8232, 8238), 'V', '2024-03-01 11:00:00', "
                "'2024-03-01 11:00:01', 1, 76, 1217, 3, 5, 5, NULL, NULL, NULL, NULL), "
                "(2, '2024-01-31 00:00:00', 9, 'ANA', 'SAP3', 'G', '2024-03-01 12:00:00', "
                "'2024-03-01 12:00:01', 2, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL)",
                {sha});
    }
    r = run("runs --db qv.db");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::vector<std::string> lines;
    std::istringstream text(r.out);
    for (std::string line; std::getline(text, line);)
        lines.push_back(line);
    // One heading, one line and two file lines for run 7, and one line each for runs 8 and 9. The
    // newline inside the SAP user of run 8 would make it seven if it were printed raw.
    ASSERT_EQ(lines.size(), 6u) << r.out;
    // Splits at white space, so a date with its time counts as two words and the width of the
    // padding does not matter.
    const auto columns = [](const std::string& line) {
        std::vector<std::string> words;
        std::istringstream in(line);
        for (std::string word; in >> word;)
            words.push_back(word);
        return words;
    };
    EXPECT_EQ(lines[0].find("empresa  fecha de proceso  sesión  usuario  usuario SAP"), 0u)
        << lines[0];
    // The totals are stored in hundredths: 123456 is shown as 1234.56, and 5 in the next run as
    // 0.05. A run with files and no word of their delivery yet shows "pendiente".
    EXPECT_EQ(columns(lines[1]),
              (std::vector<std::string>{"1", "29/02/2024", "7", "ANA", "SAPNOMINA", "generación",
                                        "2024-03-01", "10:00:00", "2024-03-01", "10:00:02", "0",
                                        "76", "2400", "0", "1234.56", "1234.56", "pendiente"}));
    EXPECT_EQ(lines[2], "    SAPCAB_1_20240229_7.txt  sha256 " + sha);
    EXPECT_EQ(lines[3], "    SAPDET_1_20240229_7.txt  sha256 " + sha);
    EXPECT_EQ(columns(lines[4]),
              (std::vector<std::string>{"1", "31/01/2024", "8", "LUIS",
                                        "SAPÑ2\\x1B[2J\\nX\\u009B\\u0085\\u2028\\u202E",
                                        "validación", "2024-03-01", "11:00:00", "2024-03-01",
                                        "11:00:01", "1", "76", "1217", "3", "0.05", "0.05", "-"}));
    // Each missing value becomes "-", so the row keeps its number of columns.
    EXPECT_EQ(columns(lines[5]),
              (std::vector<std::string>{"2", "31/01/2024", "9", "ANA", "SAP3", "generación",
                                        "2024-03-01", "12:00:00", "2024-03-01", "12:00:01", "2",
                                        "-", "-", "-", "-", "-", "-"}));
    // Where a word starts, in characters: the SAP user's text neither moves the columns nor
    // reaches the terminal as controls.
    const auto column = [](const std::string& line, const char* word) {
        const std::string before = line.substr(0, line.find(word));
        // Counts the bytes that begin a UTF-8 character by skipping those of the form 10xxxxxx.
        // "sesión" thus counts as 6, not as its 7 bytes, which is how a terminal lays it out.
        return std::count_if(before.begin(), before.end(),
                             [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; });
    };
    // The place of "tipo" in the heading is the reference; the value below it must start there in
    // both lines, accents and escaped text notwithstanding.
    const auto kind = column(lines[0], "tipo");
    EXPECT_EQ(column(lines[1], "generación"), kind) << "aligned:\n" << r.out;
    EXPECT_EQ(column(lines[4], "validación"), kind) << "aligned:\n" << r.out;
    EXPECT_EQ(r.out.find('\x1b'), std::string::npos) << r.out;

    // What became of a pair, and why, below its files.
    {
        auto db = OpenSqlite((folder / "qv.db").string());
        Execute(*db, "UPDATE NM_SAPCR SET EST_ENTR = 'N', HOR_ENTR = '2024-03-01 10:00:05', "
                     "USU_ENTR = 'ANA', MOT_ENTR = 'carpeta llena' WHERE RMT_IPRO = 7");
    }
    r = run("runs --db qv.db --company 1 --date 29/02/2024");
    // Drops the heading; what remains begins with the run's own line, whose last word is the state
    // of the delivery.
    const std::string second = r.out.substr(r.out.find('\n') + 1);
    EXPECT_EQ(columns(second.substr(0, second.find('\n'))).back(), "no-entregada") << r.out;
    EXPECT_NE(r.out.find("\n    no entregada, informada el 2024-03-01 10:00:05 por ANA: carpeta "
                         "llena\n"),
              std::string::npos)
        << r.out;

    r = run("runs --db qv.db --company 1 --date 31/01/2024");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // Two line ends: the heading and run 8. Run 9 has the same date but belongs to company 2, so
    // both filters must apply.
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 2) << r.out;
    EXPECT_NE(r.out.find("LUIS"), std::string::npos) << r.out;

    // A different notation, a day that does not exist, and missing leading zeros: all three are
    // refused, so a date cannot be misread.
    for (const char* date : {"2024-01-31", "31/02/2024", "1/1/2024"}) {
        SCOPED_TRACE(date);
        r = run(std::string("runs --db qv.db --date ") + date);
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_NE(r.err.find("--date debe ser una fecha DD/MM/AAAA"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("runs --db ARCHIVO [--company N] [--date DD/MM/AAAA]"),
                  std::string::npos)
            << "the usage names the command";
    }
}

// A serve process whose standard output is read line by line.
class ServeProcess {
  public:
    // `arguments` follow "serve"; by default the demo database on a free loopback port.
    // `errors`: the file standard error goes to; empty: the test's own.
    ServeProcess(const std::filesystem::path& folder,
                 std::vector<std::string> arguments = {"--db", "qv.db", "--listen", "127.0.0.1:0",
                                                       "--output", "salida"},
                 const std::filesystem::path& errors = {}) {
        // Done before any pointer is taken, because inserting may move the strings.
        arguments.insert(arguments.begin(), {QV_SERVER_EXECUTABLE, "serve"});
        std::vector<char*> argv;
        for (std::string& argument : arguments)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        int pipeFds[2];
        if (pipe(pipeFds) != 0)
            throw std::runtime_error("pipe");
        // The argument list is complete before the fork, so the child needs only simple system
        // calls until it becomes the server.
        m_pid = fork();
        if (m_pid == 0) {
            dup2(pipeFds[1], STDOUT_FILENO);
            close(pipeFds[0]);
            if (!errors.empty()) {
                // Opened without O_CREAT, so the file must exist already. The caller needs it
                // beforehand too, to compute JOURNAL_STREAM from its inode. This happens before
                // the chdir, so a relative path would count from the test's own directory.
                const int fd = open(errors.c_str(), O_WRONLY | O_APPEND);
                if (fd < 0)
                    _exit(127);
                dup2(fd, STDERR_FILENO);
            }
            if (chdir(folder.c_str()) != 0)
                _exit(127);
            execv(QV_SERVER_EXECUTABLE, argv.data());
            _exit(127);
        }
        // The parent has to give up its copy of the writing end, or readLine would not see the end
        // of the stream when the server exits.
        close(pipeFds[1]);
        // From here the FILE owns the descriptor, and the destructor closes both with fclose.
        m_out = fdopen(pipeFds[0], "r");
    }
    ~ServeProcess() {
        // Reached when a test ends without stop(). SIGKILL cannot be ignored, so the wait that
        // follows does not hang; a process already waited for is left alone, since its number may
        // belong to another by then.
        if (m_pid > 0 && !m_waited) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
        if (m_out)
            fclose(m_out);
    }

    // Blocks until the server prints a line or closes its output. The result keeps the newline,
    // holds at most 255 characters, and is empty at the end of the stream.
    std::string readLine() {
        char line[256] = {};
        return fgets(line, sizeof line, m_out) ? std::string(line) : std::string();
    }
    // Waits without a time limit and returns -1 if the signal killed the server instead of leading
    // it to exit. Call it once: the process number is not valid afterwards.
    int stop(int signal) {
        kill(m_pid, signal);
        int status = 0;
        waitpid(m_pid, &status, 0);
        m_waited = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

  private:
    pid_t m_pid = -1;
    FILE* m_out = nullptr;
    bool m_waited = false;
};

// The address a serve process printed, after checking that it answers Hello.
std::string expectAnswering(ServeProcess& serve) {
    // Reading this line is also how the test waits for the server: the port was chosen by the
    // system and is known only once the server listens.
    const std::string line = serve.readLine();
    EXPECT_EQ(line.rfind("escuchando en 127.0.0.1:", 0), 0u) << line;
    if (line.rfind("escuchando en ", 0) != 0)
        return {};
    const std::string address = line.substr(std::string("escuchando en ").size(),
                                            line.size() - 1 - std::string("escuchando en ").size());
    auto stub = qvorpane::wire::AppServer::NewStub(
        grpc::CreateChannel(address, grpc::InsecureChannelCredentials()));
    qvorpane::wire::HelloRequest request;
    request.mutable_identity()->set_server_guid("{6C1F2A53-3F0E-4D3B-9E0A-5A7B2C9D1E47}");
    request.mutable_identity()->set_server_name("QVorpane.QVorpaneDmr");
    qvorpane::wire::HelloReply reply;
    grpc::ClientContext context;
    // The deadline turns a server that does not answer into a failed status instead of a test that
    // hangs.
    context.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(30));
    const grpc::Status status = stub->Hello(&context, request, &reply);
    EXPECT_TRUE(status.ok()) << status.error_message();
    return address;
}

TEST_F(CliTest, ServePrintsItsAddressAnswersAndStopsCleanlyOnASignal) {
    ASSERT_EQ(run("init-demo --db qv.db", "QV_DEMO_PASSWORD=demo").exitCode, 0);
    for (const int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal);
        ServeProcess serve(folder.path());
        // Waiting for an answer first makes sure that the signal meets a server at work and not
        // one still starting.
        expectAnswering(serve);
        EXPECT_EQ(serve.stop(signal), 0);
    }
}

// Every setting of serve may come from the file; what the command line gives wins.
TEST_F(CliTest, ServeTakesItsSettingsFromTheFileAndTheCommandLineWins) {
    ASSERT_EQ(run("init-demo --db qv.db", "QV_DEMO_PASSWORD=demo").exitCode, 0);
    // The address in the file would be refused for lack of TLS, so a server that starts at all
    // proves that the command line won. The text after ";" is a comment; the check for the folder
    // "salida" below shows that it is not part of the value.
    std::ofstream(folder / "qv.conf") << "# settings of the test\n"
                                         "[serve]\n"
                                         "db = qv.db\n"
                                         "output = salida   ; the generated files\n"
                                         "listen = 0.0.0.0:0\n"
                                         "log-level = warning\n"
                                         "stop-grace = 60\n"
                                         "reflection = on\n";
    ServeProcess serve(folder.path(), {"--config", "qv.conf", "--listen", "127.0.0.1:0"});
    expectAnswering(serve);
    EXPECT_EQ(serve.stop(SIGTERM), 0);
    EXPECT_TRUE(std::filesystem::is_directory(folder / "salida"));

    // Line numbers in the messages count from 1 and include the section line. The last two cases
    // name the option and not the line, because there the key is known and only its value is
    // wrong.
    const struct {
        std::string file;
        std::string message;
    } refused[] = {
        {"[serve]\ndb = qv.db\ndbb = qv.db\n", "qv.conf línea 3: clave desconocida 'dbb'"},
        {"db = qv.db\n", "qv.conf línea 1: claves fuera de una sección [serve] ([])"},
        {"[serve]\ndb = qv.db\ndb = otra.db\n", "qv.conf línea 3: 'db' se da dos veces"},
        {"[serve]\njust words\n", "qv.conf línea 2: no es una clave (nombre = valor)"},
        {"[serve]\nconfig = otro.conf\n", "clave desconocida 'config'"},
        {"[serve]\ndb = qv.db\nlisten = 127.0.0.1:0\noutput = salida\nlog-level = loud\n",
         "--log-level debe ser debug, info, warning o error: 'loud'"},
        {"[serve]\ndb = qv.db\nlisten = 127.0.0.1:0\noutput = salida\nreflection = maybe\n",
         "--reflection debe ser on u off: 'maybe'"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.file);
        std::ofstream(folder / "qv.conf") << c.file;
        // Settings that were refused lead to exit code 2, as a wrong command line does, although
        // they come from a file.
        const CommandResult r = run("serve --config qv.conf");
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
    // The settings the package installs hold only settings serve knows.
    ServeProcess packaged(folder.path(),
                          {"--config", QV_PACKAGED_SETTINGS, "--db", "qv.db", "--output", "salida",
                           "--listen", "127.0.0.1:0", "--metrics-listen", "127.0.0.1:0"});
    expectAnswering(packaged);
    EXPECT_EQ(packaged.stop(SIGTERM), 0);

    // The reason given by the system follows the file's name in the message.
    const CommandResult r = run("serve --config no-existe.conf");
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(
        r.err.find("no se puede leer el archivo de configuración no-existe.conf: No such file"),
        std::string::npos)
        << r.err;
}

// What systemd reads of the server: "<N>" priorities on the journal's stream, and on the
// notify socket READY=1 with the status once it listens, WATCHDOG=1 as often as asked and
// STOPPING=1; a start without its database fails (1) saying so with an error's priority.
class NotifySocket {
  public:
    explicit NotifySocket(const std::filesystem::path& path) : m_path(path) {
        // A datagram socket keeps each notification apart, so next() returns one at a time. The
        // socket must be bound before the server starts, or its first message would have nowhere
        // to go.
        m_fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
        if (bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            throw std::runtime_error("bind " + path.string());
        // Limits each recv to ten seconds, so a server that stays silent fails the comparison
        // instead of blocking the test.
        const timeval patience{10, 0};
        setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
    }
    ~NotifySocket() { close(m_fd); }

    // The next datagram; empty after ten seconds without one.
    std::string next() {
        char buffer[4096];
        const ssize_t n = recv(m_fd, buffer, sizeof buffer, 0);
        return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
    }

  private:
    std::filesystem::path m_path;
    int m_fd = -1;
};

// The environment variable systemd sets for a stream to the journal: "device:inode".
std::string journalStreamOf(const std::filesystem::path& file) {
    // The file must exist when this is called, and must stay the same file afterwards: replacing
    // it would change the inode and the stream would no longer match.
    struct stat status {};
    stat(file.c_str(), &status);
    return std::to_string(status.st_dev) + ":" + std::to_string(status.st_ino);
}

// One HTTP GET on 127.0.0.1: the whole answer.
std::string httpGet(const std::string& hostPort, const std::string& path) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // Only the port is taken from `hostPort`, the digits behind the last colon; the connection
    // goes to the loopback address whatever the host part says.
    address.sin_port =
        htons(static_cast<uint16_t>(std::stoi(hostPort.substr(hostPort.rfind(':') + 1))));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string answer;
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        const std::string request = "GET " + path + " HTTP/1.1\r\nHost: x\r\n\r\n";
        if (write(fd, request.data(), request.size()) == static_cast<ssize_t>(request.size())) {
            char buffer[4096];
            // Reads until the server closes the connection, which marks the end of the answer
            // here. If connecting or sending fails, the answer stays empty.
            for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;)
                answer.append(buffer, static_cast<size_t>(n));
        }
    }
    close(fd);
    return answer;
}

TEST_F(CliTest, ServeTellsTheServiceManagerTheJournalAndTheMetrics) {
    ASSERT_EQ(run("init-demo --db qv.db", "QV_DEMO_PASSWORD=demo").exitCode, 0);
    // Created first so that it has an inode to name in JOURNAL_STREAM. The redirection in run()
    // empties the file but keeps that inode.
    std::ofstream(folder / "err.txt").close();
    CommandResult r = run("serve --db ausente.db --listen 127.0.0.1:0 --output salida",
                          "JOURNAL_STREAM=" + journalStreamOf(folder / "err.txt"));
    EXPECT_EQ(r.exitCode, 1);
    // The whole of standard error is compared: one line, with "<3>", the priority of an error,
    // before it.
    EXPECT_EQ(r.err, "<3>qvorpane-server: la base de datos ausente.db no existe (ejecute primero "
                     "init-demo --db ausente.db)\n");

    NotifySocket notify(folder / "notify");
    const auto errors = folder / "serve.err";
    std::ofstream(errors).close();
    // Set in the test process because the forked server inherits its environment. 200000
    // microseconds ask for a watchdog period of 0.2 seconds.
    setenv("NOTIFY_SOCKET", (folder / "notify").c_str(), 1);
    setenv("WATCHDOG_USEC", "200000", 1);
    setenv("JOURNAL_STREAM", journalStreamOf(errors).c_str(), 1);
    ServeProcess serve(folder.path(),
                       {"--db", "qv.db", "--listen", "127.0.0.1:0", "--output", "salida",
                        "--metrics-listen", "127.0.0.1:0"},
                       errors);
    // Removed as soon as the server has been started, so later processes of this test program do
    // not report to a socket that is gone.
    unsetenv("NOTIFY_SOCKET");
    unsetenv("WATCHDOG_USEC");
    unsetenv("JOURNAL_STREAM");
    const std::string address = expectAnswering(serve);
    // The first datagram must be READY=1, before any WATCHDOG=1. The metrics port is left open in
    // the comparison, since the system chose it.
    const std::string ready = notify.next();
    EXPECT_EQ(ready.rfind("READY=1\nSTATUS=escuchando en " + address +
                              ", base de datos qv.db, métricas en 127.0.0.1:",
                          0),
              0u)
        << ready;
    EXPECT_EQ(notify.next(), "WATCHDOG=1");

    auto stub = qvorpane::wire::AppServer::NewStub(
        grpc::CreateChannel(address, grpc::InsecureChannelCredentials()));
    qvorpane::wire::LoginRequest login;
    login.set_user("ANA");
    // A wrong password on purpose: one refused login leaves its trace in the call counter, in the
    // counter of refusals and in the log, and all three are checked below.
    login.set_password("no es la clave");
    login.set_company(1);
    login.set_program("QVorpane");
    qvorpane::wire::LoginReply reply;
    grpc::ClientContext context;
    context.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(30));
    EXPECT_EQ(stub->Login(&context, login, &reply).error_code(), grpc::StatusCode::UNAUTHENTICATED);

    const std::string marker = ", métricas en ";
    const size_t at = ready.find(marker);
    ASSERT_NE(at, std::string::npos) << ready;
    // Takes the text between the marker and the next newline. If no newline follows, the length is
    // larger than the rest and substr stops at the end.
    const std::string metricsAddress =
        ready.substr(at + marker.size(), ready.find('\n', at) - at - marker.size());
    const std::string scrape = httpGet(metricsAddress, "/metrics");
    // Each figure is 1 because this server has had a single Hello, from expectAnswering, and a
    // single Login. The leading "\n" ties a sample to the start of its line.
    for (const char* line :
         {"HTTP/1.1 200 OK\r\n", "Content-Type: text/plain; version=0.0.4",
          "\nqvorpane_calls_total{operation=\"Hello\",status=\"OK\"} 1\n",
          "\nqvorpane_calls_total{operation=\"Login\",status=\"UNAUTHENTICATED\"} 1\n",
          "\nqvorpane_call_duration_seconds_count{operation=\"Login\"} 1\n",
          "\nqvorpane_logins_refused_total 1\n", "# TYPE qvorpane_runs_total counter\n"})
        EXPECT_NE(scrape.find(line), std::string::npos) << line << " in\n" << scrape;
    EXPECT_EQ(httpGet(metricsAddress, "/").rfind("HTTP/1.1 404", 0), 0u);

    EXPECT_EQ(serve.stop(SIGTERM), 0);
    std::string datagram;
    // Watchdog messages sent before the stop are still queued and are passed over. An empty text
    // after the time limit also ends the loop and then fails the check.
    while ((datagram = notify.next()) == "WATCHDOG=1") {
    }
    EXPECT_EQ(datagram.rfind("STOPPING=1\n", 0), 0u) << datagram;
    // Where a journal runs, it took the lines as entries with their fields instead.
    if (!std::filesystem::exists(kJournalSocket)) {
        // Read after the server has stopped, so its last line is there. The number in "<6>" and
        // "<4>" follows the level: INFO and WARNING.
        const std::string written = slurp(errors);
        EXPECT_NE(written.find("<6>INFO métricas en http://"), std::string::npos) << written;
        EXPECT_NE(written.find("\n<4>WARNING Login rechazado user='ANA'"), std::string::npos)
            << written;
        EXPECT_NE(written.find("\n<6>INFO detenido\n"), std::string::npos) << written;
    }
}

// A settings file is taken only as its owner wrote it, and read whatever its lines' length.
TEST_F(CliTest, ServeRefusesASettingsFileOthersMayWriteOrAFolder) {
    ASSERT_EQ(run("init-demo --db qv.db", "QV_DEMO_PASSWORD=demo").exitCode, 0);
    // Long enough to exceed a small line buffer. Read in pieces, it would count as more lines or
    // be cut in the message.
    const std::string longValue(250, 'x');
    const struct {
        const char* name;
        std::string file;
        std::filesystem::perms mode;
        std::string message;
    } refused[] = {
        {"writable by anyone", "[serve]\ndb = qv.db\n", std::filesystem::perms(0666),
         "otros usuarios pueden escribir el archivo de configuración qv.conf (modo 0666)"},
        {"writable by the group", "[serve]\ndb = qv.db\n", std::filesystem::perms(0664),
         "otros usuarios pueden escribir el archivo de configuración qv.conf (modo 0664)"},
        {"a long line, then a wrong one",
         "[serve]\ndb = qv.db\nlisten = 127.0.0.1:0\noutput = " + longValue + "\nwords\n",
         std::filesystem::perms(0600), "qv.conf línea 5: no es una clave (nombre = valor)"},
        {"a long value, read whole",
         "[serve]\ndb = qv.db\nlisten = 127.0.0.1:0\noutput = s\n"
         "log-level = " +
             longValue + "\n",
         std::filesystem::perms(0644),
         "--log-level debe ser debug, info, warning o error: '" + longValue + "'"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        // Removing the file first gives each case a fresh one; writing over the old file would
        // keep the mode of the case before.
        std::filesystem::remove(folder / "qv.conf");
        std::ofstream(folder / "qv.conf") << c.file;
        // Sets the mode explicitly because the mode at creation depends on the umask.
        std::filesystem::permissions(folder / "qv.conf", c.mode);
        const CommandResult r = run("serve --config qv.conf");
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
    // A directory can be opened for reading on Linux and fails only later, so it needs a message
    // of its own.
    std::filesystem::create_directory(folder / "carpeta.conf");
    const CommandResult r = run("serve --config carpeta.conf");
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.err.find("el archivo de configuración carpeta.conf es una carpeta, no un archivo"),
              std::string::npos)
        << r.err;
}

} // namespace
