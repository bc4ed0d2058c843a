// qvorpane-server generate, run as a separate process on the database of a server in this
// process: the same files as a run through Procesar, the same journal, the same refusals.
#include "auth/utc_time.h"
#include "db/database.h"
#include "db/dialect.h"
#include "generation_fixture.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <regex>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace qv::server;
using namespace qv::server::test;

namespace {

struct CommandResult {
    int exitCode = -1;
    std::string out;
    std::string err;
};

class GenerateCommandTest : public GenerationTest {
  protected:
    void SetUp() override {
        GenerationTest::SetUp();
        delivery = server->folder() / "entrega";
        std::filesystem::create_directories(delivery);
    }

    // `generate` on the server's database with `arguments` after --db; `environment` before
    // the program.
    CommandResult generate(const std::string& arguments, const std::string& environment = {}) {
        const auto out = server->folder() / "out.txt";
        const auto err = server->folder() / "err.txt";
        const std::string command = environment + " '" QV_SERVER_EXECUTABLE "' generate --db '" +
                                    server->database().string() + "' " + arguments + " > '" +
                                    out.string() + "' 2> '" + err.string() + "' < /dev/null";
        const int status = std::system(command.c_str());
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadBytes(out), ReadBytes(err)};
    }

    std::string deliveredTo() const { return " --deliver-to '" + delivery.string() + "'"; }

    int64_t count(const std::string& sql) { return server->count(sql); }

    std::filesystem::path delivery;
};

// The demo's two dates: one with rejected documents (result 1), one clean (result 0). A run
// through Procesar with the form's query comes first, so generate must be told to replace.
TEST_F(GenerateCommandTest, WritesTheSameFilesAsTheFormsRunForBothDemoDates) {
    const struct {
        const char* date;
        double oleDate;
        int result;
        const char* stamp;
    } dates[] = {{"31/01/2024", OleDate(2024, 1, 31), 1, "20240131"},
                 {"29/02/2024", OleDate(2024, 2, 29), 0, "20240229"}};
    for (const auto& d : dates) {
        SCOPED_TRACE(d.date);
        const ProcesarOutcome form = procesar(signIn(), d.oleDate);
        ASSERT_EQ(form.result, d.result) << form.text;
        ASSERT_EQ(form.output.size(), 3u);

        const CommandResult r =
            generate(std::string("--company 1 --date ") + d.date +
                     " --sap-user 'SAPNOMINA ' --user ANA --replace" + deliveredTo());
        ASSERT_EQ(r.exitCode, d.result) << r.out << r.err;
        const std::string session = r.out.substr(r.out.find("(sesión ") + 9);
        const int32_t id = std::stoi(session);
        for (const char* kind : {"SAPCAB", "SAPDET"}) {
            const auto delivered = delivery / (std::string(kind) + "_1_" + d.stamp + "_" +
                                               std::to_string(id) + ".txt");
            const auto& ofForm = form.output[std::string(kind) == "SAPCAB" ? 1 : 2];
            EXPECT_EQ(ReadBytes(delivered), ReadBytes(ofForm)) << delivered;
            const std::string digest = Sha256Of(delivered);
            EXPECT_EQ(count("SELECT COUNT(*) FROM NM_SAPCR WHERE SHA_CABE = '" + digest +
                            "' OR SHA_DETA = '" + digest + "'"),
                      2)
                << "the form's run and this one record the same digest";
        }
        EXPECT_NE(
            r.out.find("generación: resultado " + std::to_string(d.result) + ", 76 documentos"),
            std::string::npos)
            << r.out;
        EXPECT_EQ(r.out.find("Documentos rechazados:") != std::string::npos, d.result == 1)
            << r.out;
        EXPECT_EQ(count("SELECT COUNT(*) FROM GN_RGPRO WHERE RMT_IPRO = " +
                        session.substr(0, session.find(')'))),
                  0);
    }
    // What a delivery killed while it copied left: a hidden copy nobody holds, which goes.
    std::ofstream(delivery / ".SAPDET_1_20240229_1.txt.entrega-ab12cd") << "half";
    // Only the last pair of a company and date stays; the one before goes aside.
    const CommandResult again = generate(
        "--company 1 --date 29/02/2024 --sap-user SAPNOMINA --user ANA --replace" + deliveredTo());
    ASSERT_EQ(again.exitCode, 0) << again.err;
    const std::vector<std::string> replaced = FolderEntries(delivery / "Reemplazados");
    ASSERT_EQ(replaced.size(), 2u);
    for (const std::string& name : replaced)
        EXPECT_TRUE(
            std::regex_match(name, std::regex(R"(SAP(CAB|DET)_1_20240229_\d+_\d{8}-\d{6}\.txt)")))
            << name << ": the earlier pair keeps its name and its time";
    EXPECT_EQ(std::filesystem::status(delivery / "Reemplazados").permissions() &
                  std::filesystem::perms::all,
              std::filesystem::perms::owner_all)
        << "payroll files kept aside are the owner's alone";
    const std::vector<std::string> entries = FolderEntries(delivery);
    EXPECT_EQ(entries.size(), 5u) << "two pairs and Reemplazados";
}

TEST_F(GenerateCommandTest, ReportsRejectedDocumentsAsTextAndChecksWithoutFiles) {
    const CommandResult check =
        generate("--company 1 --date 31/01/2024 --sap-user SAPNOMINA --user ANA --check-only");
    ASSERT_EQ(check.exitCode, 1) << check.err;
    EXPECT_NE(check.out.find("validación: resultado 1"), std::string::npos) << check.out;
    EXPECT_NE(check.out.find("Documentos rechazados:\n  901  Documento 901 del 31/01/2024: no "
                             "cuadra"),
              std::string::npos)
        << check.out;
    EXPECT_EQ(check.out.find("<b>"), std::string::npos) << check.out;
    EXPECT_TRUE(FolderEntries(delivery).empty());
    EXPECT_EQ(count("SELECT COUNT(*) FROM NM_SAPCR WHERE TIP_CORR = 'V'"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM GN_SESIO WHERE DIR_CLIE = 'local:generate'"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM GN_SESIO WHERE DIR_CLIE = 'local:generate' AND "
                    "FEC_VENC > '" +
                    UtcText(std::chrono::system_clock::now()) + "'"),
              0)
        << "the run's session ends with the command";

    // A check answers no re-run question and leaves nothing to replace.
    const CommandResult first =
        generate("--company 1 --date 31/01/2024 --sap-user SAPNOMINA --user ANA" + deliveredTo());
    EXPECT_EQ(first.exitCode, 1) << first.err;
}

TEST_F(GenerateCommandTest, RefusesWhatTheFormRefusesWithExitCodeTwo) {
    ASSERT_EQ(
        generate("--company 1 --date 29/02/2024 --sap-user SAPNOMINA --user ANA" + deliveredTo())
            .exitCode,
        0);
    const struct {
        std::string arguments;
        std::string message;
    } refused[] = {
        {"--company 1 --date 29/02/2024 --sap-user SAPNOMINA --user ANA" + deliveredTo(),
         "La interfaz de 29/02/2024 de la empresa 1 ya se generó el "},
        {"--company 2 --date 31/01/2024 --sap-user SAPNOMINA --user LUIS" + deliveredTo(),
         "La empresa 2 no es una de las empresas del usuario LUIS"},
        {"--company 1 --date 31/01/2024 --sap-user SAPNOMINA --user NADIE" + deliveredTo(),
         "El usuario NADIE no existe o no está activo."},
        {"--company 1 --date 31/01/2024 --sap-user SAPNOMINA --user ANA --deliver-to /no/existe",
         "No existe la Carpeta Pública parametrizada '/no/existe'."},
        {"--company 1 --date 15/03/2024 --sap-user SAPNOMINA --user ANA" + deliveredTo(),
         "La consulta no trajo registros de interfaz de la empresa 1 para el 15/03/2024."},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.arguments);
        const CommandResult r = generate(c.arguments);
        EXPECT_EQ(r.exitCode, 2) << r.out << r.err;
        EXPECT_NE((r.out + r.err).find(c.message), std::string::npos) << r.out << r.err;
    }
    EXPECT_EQ(FolderEntries(delivery).size(), 2u) << "the first pair only";

    // Without --deliver-to, the company's public folder, unless it takes its files by transfer.
    server->execute("UPDATE GN_PAKAC SET USA_RFTP = 'S' WHERE COD_EMPR = 1");
    const CommandResult r =
        generate("--company 1 --date 31/01/2024 --sap-user SAPNOMINA --user ANA");
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.err.find("(USA_RFTP S): indique la carpeta de entrega con --deliver-to."),
              std::string::npos)
        << r.err;
    server->execute("UPDATE GN_PAKAC SET USA_RFTP = 'N', ARC_PHAT = '" + delivery.string() +
                    "' WHERE COD_EMPR = 1");
    EXPECT_EQ(generate("--company 1 --date 31/01/2024 --sap-user SAPNOMINA --user ANA").exitCode,
              1);
    EXPECT_EQ(FolderEntries(delivery).size(), 4u);
}

// SIGTERM in the middle of a long run: the run ends as a failure of its own in the journal,
// its temporary files go, and nothing is delivered.
TEST_F(GenerateCommandTest, ASignalEndsTheRunCleanly) {
    auto db = OpenDatabase(server->database().string());
    Execute(*db,
            "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 1199999) "
            "INSERT INTO NM_SAPMC (COD_EMPR, FEC_PROC, FEC_DOCU, IDE_DOCU, COD_CONC, TIP_REGI, "
            "CLA_CONT, MAN_SCME, COD_CUEN, COD_CCOS, COD_UNEG, TIP_CONT, TIP_MANO, NIT_TERC, "
            "VAL_TRAN, NAT_TRAN, OBS_ERVA, ACT_USUA, ACT_HORA, ACT_ESTA) "
            "SELECT 1, '2024-04-30 00:00:00', '2024-04-30 00:00:00', i / 2, 1001, 'NO', "
            "CASE i % 2 WHEN 0 THEN '40' ELSE '50' END, 'N', "
            "CASE i % 2 WHEN 0 THEN '51050601' ELSE '25050101' END, "
            "CASE i % 2 WHEN 0 THEN '2101001' END, '0101', 'N', 'D', NULL, 100, "
            "CASE i % 2 WHEN 0 THEN 'D' ELSE 'C' END, 'Sueldos', 'PRUEBA', "
            "'2024-04-30 00:00:00', 'A' FROM n");
    // Its working folder goes under a temporary folder of its own.
    const auto temporary = server->folder() / "tmp";
    std::filesystem::create_directories(temporary);
    const pid_t child = fork();
    if (child == 0) {
        setenv("TMPDIR", temporary.c_str(), 1);
        const std::string dbPath = server->database().string();
        const std::string folder = delivery.string();
        const int devNull = open("/dev/null", O_WRONLY);
        dup2(devNull, STDOUT_FILENO);
        execl(QV_SERVER_EXECUTABLE, QV_SERVER_EXECUTABLE, "generate", "--db", dbPath.c_str(),
              "--company", "1", "--date", "30/04/2024", "--sap-user", "SAPNOMINA", "--user", "ANA",
              "--deliver-to", folder.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    // Under way once its progress row is there: the signal then comes long before the end,
    // where waiting for the count of records read (written every half second) could miss it.
    for (int i = 0; i < 400; ++i) {
        if (count("SELECT COUNT(*) FROM GN_RGPRO") > 0)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    EXPECT_EQ(FolderEntries(temporary).size(), 1u) << "the run's working folder";
    kill(child, SIGTERM);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 2);
    EXPECT_TRUE(FolderEntries(delivery).empty());
    EXPECT_EQ(count("SELECT COUNT(*) FROM NM_SAPCR WHERE FEC_PROC = '2024-04-30 00:00:00' AND "
                    "COD_RESU = 2"),
              1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM GN_DLOGE WHERE TXT_ERRO = 'No se generó la interfaz: "
                    "la corrida se interrumpió porque el servidor se detuvo.'"),
              1);
    EXPECT_TRUE(FolderEntries(temporary).empty()) << FolderEntries(temporary).front();
}

// The report the form prints, from the program that holds Qt's report layer.
// In the sanitizer build the leak check at the Qt program's exit sometimes crashes in the
// sanitizer's own tracer ("Tracer caught signal 11") and fails a program that did its work;
// the report layer's leaks stay checked by the report tests in their own process.
TEST_F(GenerateCommandTest, WritesTheErrorReportAsPdf) {
    const std::string noLeakCheck = "ASAN_OPTIONS=detect_leaks=0:abort_on_error=1";
    const auto pdf = server->folder() / "errores.pdf";
    const CommandResult r = generate("--company 1 --date 31/01/2024 --sap-user SAPNOMINA --user "
                                     "ANA --check-only --report-pdf '" +
                                         pdf.string() + "'",
                                     noLeakCheck);
    ASSERT_EQ(r.exitCode, 1) << r.err;
    EXPECT_EQ(ReadBytes(pdf).rfind("%PDF-", 0), 0u);
    const auto text = server->folder() / "errores.txt";
    if (std::system(("pdftotext '" + pdf.string() + "' '" + text.string() + "'").c_str()) == 0) {
        const std::string printed = ReadBytes(text);
        for (const char* line : {"Reporte de Errores", "Documento 901 del 31/01/2024: no cuadra",
                                 "Documento 903 del 31/01/2024, línea 1", "Usuario: ANA"})
            EXPECT_NE(printed.find(line), std::string::npos) << line << " in\n" << printed;
    }

    const CommandResult unwritable =
        generate("--company 1 --date 31/01/2024 --sap-user SAPNOMINA "
                 "--user ANA --check-only --report-pdf /no/existe/e.pdf",
                 noLeakCheck);
    EXPECT_EQ(unwritable.exitCode, 2) << "a report asked for and not written is no success";
    EXPECT_NE(unwritable.err.find("el reporte de errores no se escribió en /no/existe/e.pdf"),
              std::string::npos)
        << unwritable.err;
}

} // namespace
