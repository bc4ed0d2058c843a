/*
 * Checks what the TDtmGnLibre module takes from its surroundings. The first tests record the
 * statements its DBGnLibre connection runs on connecting, which depend on the driver id, and
 * follow an error in one of them out to the caller of Open. The fixture below then points the
 * installation root at a temporary folder and writes Textos.ini there, from which the module reads
 * the server's date format and the SQL Server version.
 */
#include "gnlibre/dtmgnlibre.h"
#include "platform/datetime.h"
#include "platform/error.h"
#include "platform/formatsettings.h"
#include "support/logtestsupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace qv {
namespace {

using test::RecordingDriver;

// The driver id is matched in any case. Each row gets a new module, so its recorder starts empty.
TEST(SessionSetUp, NewSessionsOfTheModulesConnectionArePreparedByKind) {
    struct Row {
        const char* driverId;
        QStringList expected;
    };
    const Row rows[] = {
        {"MSSQL", {"SET NOCOUNT OFF", "SET DATEFORMAT dmy"}},
        {"mssql", {"SET NOCOUNT OFF", "SET DATEFORMAT dmy"}},
        {"ORA", {"ALTER SESSION SET NLS_DATE_FORMAT = 'DD/MM/YYYY'"}},
        {"PG", {}},
        {"SQLITE", {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.driverId);
        TDtmGnLibre lib;
        RecordingDriver& rec =
            test::InstallRecorder(lib.DBGnLibre, QString::fromLatin1(row.driverId));
        lib.DBGnLibre.Open();
        EXPECT_EQ(rec.Texts(), row.expected);
        lib.DBGnLibre.Close();
        lib.DBGnLibre.Open(); // every connect
        // The recorder keeps the texts of both connects: for MSSQL two after the first and four
        // after the second.
        EXPECT_EQ(rec.Texts().size(), row.expected.size() * 2);
    }
}

TEST(SessionSetUp, ARejectedStatementReachesWhoeverOpened) {
    TDtmGnLibre lib;
    RecordingDriver& rec = test::InstallRecorder(lib.DBGnLibre, QStringLiteral("MSSQL"));
    // Only the second MSSQL statement fails; its error leaves Open, and the connection ends up
    // closed.
    rec.fails = [](const QString& sql) { return sql.contains(QLatin1String("DATEFORMAT")); };
    try {
        lib.DBGnLibre.Open();
        ADD_FAILURE() << "no error";
    } catch (const Exception& e) {
        EXPECT_EQ(e.kind(), ErrorKind::Database);
    }
    EXPECT_FALSE(lib.DBGnLibre.Connected());

    test::LogDatabase data; // a real connection of another kind runs nothing
    TDtmGnLibre real;
    data.Configure(real.DBGnLibre);
    real.DBGnLibre.Open();
    EXPECT_TRUE(real.DBGnLibre.Connected());
}

// Textos.ini under an installation root of the test's own.
class TextosIniTest : public testing::Test {
  protected:
    void SetUp() override {
        m_saved = qgetenv("PELMAR_ROOT");
        // qgetenv gives an empty array both for an unset and for an empty variable, so whether it
        // was set is kept apart for TearDown.
        m_hadRoot = qEnvironmentVariableIsSet("PELMAR_ROOT");
        qputenv("PELMAR_ROOT", m_root.path().toUtf8());
    }
    void TearDown() override {
        if (m_hadRoot)
            qputenv("PELMAR_ROOT", m_saved);
        else
            qunsetenv("PELMAR_ROOT");
    }
    void write(const QString& relative, const QString& text) {
        // Empties the root first, so that a Version or version folder of an earlier row cannot be
        // read instead. With an empty path the root stays without files.
        QDir(m_root.path()).removeRecursively();
        QDir().mkpath(m_root.path());
        if (relative.isEmpty())
            return;
        const QString path = m_root.filePath(relative);
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text.toUtf8());
    }

    ScopedFormatSettings m_formats{TFormatSettings::Neutral()};
    QTemporaryDir m_root;
    QByteArray m_saved;
    bool m_hadRoot = false;
};

// After hours mm means minutes, elsewhere months: yyyymmdd hh.mm gives 20200305 14.07. The version
// falls back to 65 when the entry is absent or no number, and an empty format raises the same
// error as having no file.
TEST_F(TextosIniTest, ServerDateFormatAndSqlServerVersion) {
    const TDateTime date = ComposeDateTime(EncodeDate(2020, 3, 5), EncodeTime(14, 7, 9, 0));
    struct Row {
        const char* name;
        const char* file; ///< relative to the root; empty: no file
        const char* text;
        const char* expectedDate; ///< empty: the missing-format error
        int expectedVersion;
    };
    const Row rows[] = {
        {"day first and a version", "Version/Textos.ini",
         "[FormatoFechaServidor]\nFormato=dd/mm/yyyy\n[VERSION]\nMSSQL=2008\n", "05/03/2020", 2008},
        {"file in lower case, time tokens", "version/textos.ini",
         "[formatofechaservidor]\r\nformato=yyyy-mm-dd hh:nn:ss\r\n", "2020-03-05 14:07:09", 65},
        {"minutes after hours, other text copied", "Version/Textos.ini",
         "[FormatoFechaServidor]\nFormato=yyyymmdd hh.mm 'h'\n[VERSION]\nMSSQL= 2012 \n",
         "20200305 14.07 h", 2012},
        {"empty format, version no number", "Version/Textos.ini",
         "[FormatoFechaServidor]\nFormato=\n[VERSION]\nMSSQL=abc\n", "", 65},
        {"no file", "", "", "", 65},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        write(QString::fromLatin1(row.file), QString::fromLatin1(row.text));
        // Built after the file is written, so it cannot hold an earlier row's settings.
        TDtmGnLibre lib;
        EXPECT_EQ(lib.VersionMSSQL(), row.expectedVersion);
        if (*row.expectedDate) {
            EXPECT_EQ(lib.FechaServidor(date), QString::fromLatin1(row.expectedDate));
            continue;
        }
        try {
            lib.FechaServidor(date);
            ADD_FAILURE() << "no error";
        } catch (const Exception& e) {
            EXPECT_EQ(e.message(),
                      QStringLiteral("No se ha configurado un formato para fecha de servidor"));
        }
    }
}

TEST_F(TextosIniTest, TheServersFormatDoesNotFollowTheClientsSeparators) {
    write(QStringLiteral("Version/Textos.ini"),
          QStringLiteral("[FormatoFechaServidor]\nFormato=dd/mm/yyyy hh:nn\n"));
    TFormatSettings local = TFormatSettings::Neutral();
    local.DateSeparator = QLatin1Char('-');
    local.TimeSeparator = QLatin1Char('.');
    // These settings cover the neutral ones of the fixture; formatting with them would give
    // 05-03-2020 08.30.
    ScopedFormatSettings scoped(local);
    TDtmGnLibre lib;
    EXPECT_EQ(lib.FechaServidor(ComposeDateTime(EncodeDate(2020, 3, 5), EncodeTime(8, 30, 0, 0))),
              QStringLiteral("05/03/2020 08:30"));
}

} // namespace
} // namespace qv
