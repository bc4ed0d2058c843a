/*
 * Checks how the installation root is derived from environment variables and how a relative path
 * is matched under it without regard to letter case. ScopedEnv holds the variables for a row or a
 * test, and the fixture supplies the folder in which the second test builds its tree.
 */
#include "filetestsupport.h"
#include "platform/pathtext.h"
#include "platform/pelmarpaths.h"

#include <QDir>
#include <QFile>
#include <cstdlib>
#include <gtest/gtest.h>
#include <optional>
#include <string>

using namespace qv;
using test::FilesFixture;

namespace {

/// Sets or clears an environment variable for its lifetime.
class ScopedEnv {
  public:
    ScopedEnv(const char* name, const char* value) : m_name(name) {
        // The old value is copied before the change, since the pointer from getenv() may not
        // survive setenv(). A null value unsets the variable, which differs from setting it to "".
        if (const char* old = std::getenv(name))
            m_old = old;
        value ? ::setenv(name, value, 1) : ::unsetenv(name);
    }
    // No stored value means the variable was unset before, so it is unset again instead of being
    // left empty.
    ~ScopedEnv() { m_old ? ::setenv(m_name, m_old->c_str(), 1) : ::unsetenv(m_name); }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

  private:
    // Holds the pointer, not a copy, so the name must outlive the object; string literals do.
    const char* m_name;
    std::optional<std::string> m_old;
};

using InstallationRoot = FilesFixture;

TEST_F(InstallationRoot, RootFromTheEnvironment) {
    struct Row {
        const char* name;
        const char* pelmarRoot;
        const char* xdgDataHome;
        const char* expected;
    };
    // PELMAR_ROOT wins and is used without its trailing delimiter. Next comes an absolute
    // XDG_DATA_HOME, then HOME, each with its own subfolder appended.
    const Row rows[] = {
        {"explicit root", "/opt/pelmar/", "/xdg", "/opt/pelmar"},
        {"XDG data home", nullptr, "/xdg/data", "/xdg/data/pelmar"},
        {"empty root is unset", "", "/xdg/data/", "/xdg/data/pelmar"},
        {"relative XDG ignored", nullptr, "datos", "/home/usuario/.local/share/pelmar"},
        {"home", nullptr, nullptr, "/home/usuario/.local/share/pelmar"},
    };
    const ScopedEnv home("HOME", "/home/usuario");
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // Declared inside the loop so that each row's variables are restored before the next row
        // sets its own.
        const ScopedEnv root("PELMAR_ROOT", r.pelmarRoot);
        const ScopedEnv xdg("XDG_DATA_HOME", r.xdgDataHome);
        EXPECT_EQ(PelmarRoot(), QString::fromUtf8(r.expected));
    }
}

TEST_F(InstallationRoot, PathsFoundInEitherLetterCase) {
    ASSERT_TRUE(QDir().mkpath(Path(QStringLiteral("version"))));
    Create(QStringLiteral("version/textos.ini"));
    ASSERT_TRUE(QDir().mkpath(Path(QStringLiteral("Bruk/nm/wrk"))));
    const ScopedEnv root("PELMAR_ROOT", QFile::encodeName(m_dir.path()).constData());

    struct Row {
        const char* relative;
        const char* expected;
    };
    // Parts that exist take their spelling on disk, and missing ones keep the spelling asked for:
    // "Version/Nuevo/Uno.txt" becomes "version/Nuevo/Uno.txt". Backslashes count as delimiters.
    const Row rows[] = {
        {"Version/Textos.ini", "version/textos.ini"},
        {"VERSION\\TEXTOS.INI", "version/textos.ini"},
        {"Bruk/nm/wrk", "Bruk/nm/wrk"},
        {"bruk/NM/Wrk/", "Bruk/nm/wrk"},
        {"Version/Nuevo/Uno.txt", "version/Nuevo/Uno.txt"},
        {"Servidor/qvorpane.db", "Servidor/qvorpane.db"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.relative);
        EXPECT_EQ(PelmarPath(QString::fromUtf8(r.relative)),
                  m_dir.path() + PathDelim + QString::fromUtf8(r.expected));
    }
}

} // namespace
