// qvorpane-report-pdf as a scheduled run starts it: no login session, so no runtime folder.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string item(const std::string& bytes) {
    return std::to_string(bytes.size()) + "\n" + bytes;
}

// Whatever the program writes to standard error ends up in the mail of every cron run:
// a report written says nothing there, and leaves no folder of its own behind.
TEST(ReportPdfTest, WritesTheReportWithoutARuntimeFolderAndSaysNothing) {
    std::string pattern = (fs::temp_directory_path() / "qv-reportpdf-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const fs::path folder = pattern;
    std::ofstream(folder / "in.txt", std::ios::binary)
        << item("Empresa Demo") << item("900.123.456-7") << item("")
        << item("<b>Documento 901</b>  no cuadra");
    fs::create_directories(folder / "tmp");
    const std::string command =
        "cd '" + folder.string() + "' && env -u XDG_RUNTIME_DIR -u DISPLAY -u QT_QPA_PLATFORM " +
        "TMPDIR='" + (folder / "tmp").string() + "' '" QV_REPORT_PDF_EXECUTABLE "' " +
        "--user ANA --program QVorpane --out errores.pdf < in.txt > out.txt 2> err.txt";
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(slurp(folder / "err.txt"), "");
    EXPECT_EQ(slurp(folder / "out.txt"), "");
    EXPECT_EQ(slurp(folder / "errores.pdf").rfind("%PDF-", 0), 0u);
    EXPECT_TRUE(fs::is_empty(folder / "tmp")) << "the private runtime folder is removed";
    fs::remove_all(folder);
}

} // namespace
