/*
 * Checks the INI reader on files written byte by byte into a temporary folder: name matching,
 * quoting, comments, duplicates, integer parsing, listing order and text encodings. One large
 * sample feeds both the string lookups and the listing test, so a change to it affects both.
 * Lookups take a default that is returned for whatever is missing, down to the file itself.
 */
#include "platform/inifile.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace qv;

namespace {

class IniFileTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }

    // Returning destroys the QFile, which flushes and closes it, so the reader built on the
    // returned path sees the complete content.
    QString Write(const QByteArray& content, const QString& name = QStringLiteral("Textos.ini")) {
        QFile file(m_dir.filePath(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
        return file.fileName();
    }

    QTemporaryDir m_dir;
};

// Each line carries one rule. The key above the first section belongs to none, MSSQL appears again
// in lower case and once commented out, VERSION is opened a second time in other case, and the
// line ends change from CRLF to LF part way through.
const QByteArray kTextos = "; ajustes de la instalación\r\n"
                           "Huerfana=antes de toda sección\r\n"
                           "[FormatoFechaServidor]\r\n"
                           "Formato=dd/mm/yyyy\r\n"
                           "\r\n"
                           "  [ VERSION ]  \r\n"
                           "  MSSQL  =  2008  \r\n"
                           "Texto = \"  con blancos  \"\r\n"
                           "Simple='entre comillas simples'\r\n"
                           "Interior=dice \"hola\" aquí\r\n"
                           "Suelta=\"sin cierre\r\n"
                           "Vacia=\r\n"
                           "Igualdad=a=b\r\n"
                           "Comentario=valor ; no es comentario\r\n"
                           "# MSSQL=1\r\n"
                           "mssql=2019\r\n"
                           "SinIgual\r\n"
                           "[Otra]\n"
                           "Clave=solo LF\n"
                           "[version]\n"
                           "Extra=misma sección\n";

TEST_F(IniFileTest, ReadsStringsIgnoringCaseBlanksAndComments) {
    const TIniFile ini(Write(kTextos));
    struct Row {
        const char* name;
        const char* section;
        const char* key;
        const char* expected;
    };
    // The default is a text that occurs nowhere in the sample, so an empty value, which counts as
    // present, can be told from a missing key. Blanks are trimmed before quotes are removed, which
    // is why those inside the quotes survive. Where a key repeats, the first value wins: mssql
    // gives 2008, not 2019. A semicolon starts a comment only at the beginning of a line.
    const Row rows[] = {
        {"plain", "FormatoFechaServidor", "Formato", "dd/mm/yyyy"},
        {"section and key in other case", "formatofechaservidor", "FORMATO", "dd/mm/yyyy"},
        {"blanks around names and value", "version", "mssql", "2008"},
        {"double quotes removed, inner blanks kept", "VERSION", "Texto", "  con blancos  "},
        {"single quotes removed", "VERSION", "Simple", "entre comillas simples"},
        {"quotes inside kept", "VERSION", "Interior", "dice \"hola\" aquí"},
        {"unmatched quote kept", "VERSION", "Suelta", "\"sin cierre"},
        {"empty value is no default", "VERSION", "Vacia", ""},
        {"split at the first equals", "VERSION", "Igualdad", "a=b"},
        {"semicolon inside a value", "VERSION", "Comentario", "valor ; no es comentario"},
        {"LF line ends", "Otra", "Clave", "solo LF"},
        {"section written twice", "VERSION", "Extra", "misma sección"},
        {"missing key", "VERSION", "Falta", "<defecto>"},
        {"missing section", "Nada", "Formato", "<defecto>"},
        {"key before any section", "", "Huerfana", "<defecto>"},
        {"line without equals", "VERSION", "SinIgual", "<defecto>"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(ini.ReadString(QString::fromUtf8(r.section), QString::fromUtf8(r.key),
                                 QStringLiteral("<defecto>")),
                  QString::fromUtf8(r.expected));
    }
}

TEST_F(IniFileTest, ReadsIntegersOrTheDefault) {
    // Quotes are stripped before the number is read, so the quoted 42 counts as an integer.
    const TIniFile ini(Write("[VERSION]\n"
                             "MSSQL=2008\n"
                             "Letras=abc\n"
                             "Mixto=12abc\n"
                             "Negativo= -7 \n"
                             "Hex=0x1F\n"
                             "Dolar=$ff\n"
                             "Grande=99999999999\n"
                             "Decimal=1.5\n"
                             "Vacio=\n"
                             "Citado=\"42\"\n"));
    struct Row {
        const char* key;
        int expected;
    };
    // The whole value must be a number that fits an int, or the default of 65 is returned: 12abc
    // is not cut to 12, 1.5 not to 1, and 99999999999 is too large. Both 0x and $ introduce
    // hexadecimal, so 0x1F is 31 and $ff is 255.
    const Row rows[] = {
        {"MSSQL", 2008}, {"Letras", 65}, {"Mixto", 65},  {"Negativo", -7},
        {"Hex", 31},     {"Dolar", 255}, {"Grande", 65}, {"Decimal", 65},
        {"Vacio", 65},   {"Citado", 42}, {"Falta", 65},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.key);
        EXPECT_EQ(ini.ReadInteger(QStringLiteral("version"), QString::fromUtf8(r.key), 65),
                  r.expected);
    }
}

TEST_F(IniFileTest, ListsSectionsAndKeysInFileOrder) {
    const TIniFile ini(Write(kTextos));
    // The reopened section is not listed twice, and it keeps the spelling and position of its
    // first appearance.
    EXPECT_EQ(ini.ReadSections(), (QStringList{QStringLiteral("FormatoFechaServidor"),
                                               QStringLiteral("VERSION"), QStringLiteral("Otra")}));
    EXPECT_EQ(ini.ReadSection(QStringLiteral("otra")), QStringList{QStringLiteral("Clave")});
    // "mssql" repeats MSSQL and is dropped; the second [version] adds to the first.
    EXPECT_EQ(ini.ReadSection(QStringLiteral("VERSION")).join(QLatin1Char(',')),
              QStringLiteral("MSSQL,Texto,Simple,Interior,Suelta,Vacia,Igualdad,Comentario,Extra"));
    // Existence checks ignore case in the same way as the lookups.
    EXPECT_TRUE(ini.SectionExists(QStringLiteral("formatoFECHAservidor")));
    EXPECT_FALSE(ini.SectionExists(QStringLiteral("Falta")));
    EXPECT_TRUE(ini.ReadSection(QStringLiteral("Falta")).isEmpty());
}

TEST_F(IniFileTest, AMissingFileGivesTheDefaults) {
    // A file that does not exist is no error; the object behaves like an empty file.
    const TIniFile ini(m_dir.filePath(QStringLiteral("no-existe.ini")));
    EXPECT_EQ(
        ini.ReadString(QStringLiteral("VERSION"), QStringLiteral("MSSQL"), QStringLiteral("65")),
        QStringLiteral("65"));
    EXPECT_EQ(ini.ReadInteger(QStringLiteral("VERSION"), QStringLiteral("MSSQL"), 65), 65);
    EXPECT_FALSE(ini.SectionExists(QStringLiteral("VERSION")));
    EXPECT_TRUE(ini.ReadSections().isEmpty());
}

TEST_F(IniFileTest, TextEncodings) {
    struct Row {
        const char* name;
        QByteArray content;
    };
    // The three rows hold the same text in different bytes. A byte order mark left in place would
    // stand before the bracket and hide the section. In the last row F3 is followed by a plain n,
    // which is not valid UTF-8, so the reader has to fall back to Latin-1.
    const Row rows[] = {
        {"UTF-8", QByteArray("[Sección]\nAño=Descripción ñ\n")},
        {"UTF-8 with BOM", QByteArray("\xEF\xBB\xBF[Sección]\r\nAño=Descripción ñ\r\n")},
        {"Latin-1", QByteArray("[Secci\xF3n]\nA\xF1o=Descripci\xF3n \xF1\n")},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // The row name serves as the file name, so each encoding is read from a file of its own.
        const TIniFile ini(Write(r.content, QString::fromUtf8(r.name)));
        EXPECT_EQ(ini.ReadSections(), QStringList{QStringLiteral("Sección")});
        // Capital Ó and Ñ in the lookup show that case is ignored beyond ASCII; comparing only A
        // to Z would find nothing and return the empty default.
        EXPECT_EQ(ini.ReadString(QStringLiteral("SECCIÓN"), QStringLiteral("AÑO"), QString()),
                  QStringLiteral("Descripción ñ"));
    }
}

} // namespace
