#include "process/publicdelivery.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cerrno>
#include <gtest/gtest.h>

using namespace qv;

namespace {

class PublicDeliveryTest : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(work.isValid());
        ASSERT_TRUE(QDir().mkpath(publico()));
        ASSERT_TRUE(QDir().mkpath(local()));
    }
    QString publico() const { return work.filePath(QStringLiteral("Publico")); }
    QString local() const { return work.filePath(QStringLiteral("wrk")); }
    QString put(const QString& path, const QByteArray& content) {
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
        return path;
    }
    static QByteArray content(const QString& path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<none>");
    }
    QStringList entries(const QString& folder) const {
        return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                                      QDir::Name);
    }
    QTemporaryDir work;
};

TEST_F(PublicDeliveryTest, APairTakesItsNamesAndAnEarlierFileIsKeptAside) {
    put(publico() + QStringLiteral("/SAPCAB_1.txt"), "anterior");
    const QString cab = put(local() + QStringLiteral("/SAPCAB_1.txt"), "cabecera");
    const QString det = put(local() + QStringLiteral("/SAPDET_1.txt"), "detalle");
    int code = 0;
    QString failed;
    {
        TEntregaPublica entrega(publico() + QLatin1Char('/'));
        ASSERT_TRUE(entrega.Preparar(cab, code));
        ASSERT_TRUE(entrega.Preparar(det, code));
        // Until both are there, the folder shows nothing new under the final names.
        EXPECT_EQ(content(publico() + QStringLiteral("/SAPCAB_1.txt")), "anterior");
        EXPECT_FALSE(QFile::exists(publico() + QStringLiteral("/SAPDET_1.txt")));
        ASSERT_TRUE(entrega.Publicar(failed, code));
    }
    EXPECT_EQ(content(publico() + QStringLiteral("/SAPCAB_1.txt")), "cabecera");
    EXPECT_EQ(content(publico() + QStringLiteral("/SAPDET_1.txt")), "detalle");
    EXPECT_EQ(entries(publico()),
              (QStringList{QStringLiteral("Reemplazados"), QStringLiteral("SAPCAB_1.txt"),
                           QStringLiteral("SAPDET_1.txt")}));
    const QStringList aside = entries(publico() + QStringLiteral("/Reemplazados"));
    ASSERT_EQ(aside.size(), 1);
    EXPECT_TRUE(aside[0].startsWith(QStringLiteral("SAPCAB_1_"))) << aside[0].toStdString();
    EXPECT_EQ(content(publico() + QStringLiteral("/Reemplazados/") + aside[0]), "anterior");
}

TEST_F(PublicDeliveryTest, WhenOneFileCannotBeDeliveredTheFolderKeepsWhatItHad) {
    put(publico() + QStringLiteral("/SAPCAB_1.txt"), "anterior");
    const QString cab = put(local() + QStringLiteral("/SAPCAB_1.txt"), "cabecera");
    const QString det = put(local() + QStringLiteral("/SAPDET_1.txt"), "detalle");
    // A folder in the way of the second name: the second rename fails after the first.
    ASSERT_TRUE(QDir().mkpath(publico() + QStringLiteral("/SAPDET_1.txt/ocupado")));
    int code = 0;
    QString failed;
    {
        TEntregaPublica entrega(publico());
        ASSERT_TRUE(entrega.Preparar(cab, code));
        ASSERT_TRUE(entrega.Preparar(det, code));
        EXPECT_FALSE(entrega.Publicar(failed, code));
    }
    EXPECT_EQ(failed, publico() + QStringLiteral("/SAPDET_1.txt"));
    EXPECT_NE(code, 0);
    EXPECT_EQ(content(publico() + QStringLiteral("/SAPCAB_1.txt")), "anterior");
    EXPECT_TRUE(entries(publico() + QStringLiteral("/Reemplazados")).isEmpty());
    EXPECT_EQ(entries(publico()),
              (QStringList{QStringLiteral("Reemplazados"), QStringLiteral("SAPCAB_1.txt"),
                           QStringLiteral("SAPDET_1.txt")}));

    // A file that cannot be read leaves no temporary file behind either.
    {
        TEntregaPublica entrega(publico());
        EXPECT_FALSE(entrega.Preparar(local() + QStringLiteral("/falta.txt"), code));
        EXPECT_EQ(code, ENOENT);
    }
    EXPECT_EQ(entries(publico()).size(), 3);
}

TEST_F(PublicDeliveryTest, HiddenCopiesOfAKilledDeliveryAreRemovedWhenOld) {
    const QString old = put(publico() + QStringLiteral("/.SAPDET_1.txt.Ab12Cd"), "medio");
    const QString fresh = put(publico() + QStringLiteral("/.SAPCAB_1.txt.Xy34Zw"), "en curso");
    const QString other = put(publico() + QStringLiteral("/.otro.txt.Ab12Cd"), "ajeno");
    QFile file(old);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(file.setFileTime(QDateTime::currentDateTime().addSecs(-7200),
                                 QFileDevice::FileModificationTime));
    file.close();
    TEntregaPublica entrega(publico());
    EXPECT_FALSE(QFile::exists(old));
    EXPECT_TRUE(QFile::exists(fresh));
    EXPECT_TRUE(QFile::exists(other));
}

} // namespace
