// pelmar-host as a script runs it: start-up failures are printed and end the process.
#include <cstdio>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <sys/wait.h>

namespace {

struct Outcome {
    int exitCode = -1;
    std::string out;
};

// Runs the host off screen; `timeout` turns a hang into exit code 124.
Outcome runHost(const std::string& environment, const std::string& arguments) {
    const std::string out = testing::TempDir() + "hostapp_out.txt";
    const std::string command = "env QT_QPA_PLATFORM=offscreen " + environment +
                                " timeout 60 '" QV_HOST_EXECUTABLE "' " + arguments + " > '" + out +
                                "' 2>/dev/null < /dev/null";
    const int status = std::system(command.c_str());
    std::ifstream in(out);
    std::ostringstream text;
    text << in.rdbuf();
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, text.str()};
}

TEST(HostAppTest, AScriptedRunPrintsAStartUpFailureAndExits) {
    struct Row {
        const char* name;
        std::string environment;
        std::string arguments;
        std::string message; // what follows "ERROR: "
    };
    const std::string run = " --user ANA --company 1 --run-date 29/02/2024";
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
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const Outcome outcome = runHost(row.environment, row.arguments);
        EXPECT_EQ(outcome.exitCode, 1) << outcome.out;
        EXPECT_EQ(outcome.out.rfind("ERROR: " + row.message, 0), 0u) << outcome.out;
    }
}

} // namespace
