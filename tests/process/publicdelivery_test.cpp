/*
 * Checks TEntregaPublica and ArchivosAnteriores against real folders inside a temporary directory.
 * A delivery is opened on the public folder, Preparar takes each local file, Retirar or
 * RetirarAnteriores names earlier files that must go, and Publicar then gives the new files their
 * final names. After a success the displaced files are looked for in "Reemplazados"; after a
 * failed Publicar the folder must hold its former files under their old names.
 */
#include "process/publicdelivery.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <atomic>
#include <cerrno>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

using namespace qv;

namespace {

constexpr QFileDevice::Permissions kOwnerOnly =
    QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
// Also the mask for comparing permissions: on Unix Qt reports the current user's own ReadUser,
// WriteUser and ExeUser bits too, and with those a plain comparison with kOwnerOnly would fail.
constexpr QFileDevice::Permissions kEveryone =
    kOwnerOnly | QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup |
    QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;

class PublicDeliveryTest : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(work.isValid());
        ASSERT_TRUE(QDir().mkpath(publico()));
        ASSERT_TRUE(QDir().mkpath(local()));
    }
    QString publico() const { return work.filePath(QStringLiteral("Publico")); }
    QString local() const { return work.filePath(QStringLiteral("wrk")); }
    // Returns the path so that a test can create a file and name it in one line. The check is
    // EXPECT because ASSERT needs a function returning void; QFile closes on return, so the bytes
    // are written before the test goes on.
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
    // Hidden names are listed so that a temporary copy left behind breaks the comparisons, and the
    // order by name lets tests compare with fixed lists. A folder that does not exist gives an
    // empty list.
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
    // The path reported is the final name in the public folder, not the local file it came from.
    EXPECT_EQ(failed, publico() + QStringLiteral("/SAPDET_1.txt"));
    EXPECT_NE(code, 0);
    // The first file had already taken this name, so getting "anterior" back means that rename was
    // undone and the kept file returned from Reemplazados, which stays as an empty folder.
    EXPECT_EQ(content(publico() + QStringLiteral("/SAPCAB_1.txt")), "anterior");
    EXPECT_TRUE(entries(publico() + QStringLiteral("/Reemplazados")).isEmpty());
    // SAPDET_1.txt in this list is the folder put in the way, since entries() lists folders as
    // well as files.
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
    // Qt sets times only on an open file. 7200 seconds put this copy two hours back, while the
    // other two keep the time at which they were just written.
    ASSERT_TRUE(file.setFileTime(QDateTime::currentDateTime().addSecs(-7200),
                                 QFileDevice::FileModificationTime));
    file.close();
    // Building the delivery is enough to remove the old copy: no other method is called before the
    // checks.
    TEntregaPublica entrega(publico());
    EXPECT_FALSE(QFile::exists(old));
    EXPECT_TRUE(QFile::exists(fresh));
    EXPECT_TRUE(QFile::exists(other));
}

// Only the pairs other runs delivered for the same company and date are the earlier ones.
TEST_F(PublicDeliveryTest, TheEarlierFilesAreThoseOfTheSameCompanyAndDate) {
    for (const char* name :
         {"SAPCAB_1_20240229_7.txt", "SAPDET_1_20240229_7.txt", "SAPDET_1_20240229_3.txt",
          "SAPCAB_1_20240229_9.txt", "SAPCAB_1_20240131_7.txt", "SAPCAB_11_20240229_7.txt",
          "SAPCAB_1_20240229_7.txt.bak", "XSAPCAB_1_20240229_7.txt", "SAPCAB_1_20240229_.txt"})
        put(publico() + QLatin1Char('/') + QLatin1String(name), "x");
    // A folder whose name fits company 1 and the date is still left out, as only files count.
    ASSERT_TRUE(QDir().mkpath(publico() + QStringLiteral("/SAPDET_1_20240229_8.txt")));
    // The name asked for, number 9, is not listed itself. Of the rest, 20240131 is another date,
    // SAPCAB_11 another company, and the .bak ending, the leading X and the empty number break the
    // pattern. A SAPCAB name finds both kinds, sorted: SAPCAB 7, then SAPDET 3 and 7.
    EXPECT_EQ(ArchivosAnteriores(publico(), QStringLiteral("SAPCAB_1_20240229_9.txt")),
              (QStringList{publico() + QStringLiteral("/SAPCAB_1_20240229_7.txt"),
                           publico() + QStringLiteral("/SAPDET_1_20240229_3.txt"),
                           publico() + QStringLiteral("/SAPDET_1_20240229_7.txt")}));
    EXPECT_TRUE(ArchivosAnteriores(publico(), QStringLiteral("otro.txt")).isEmpty());
}

// The earlier pair leaves its names only together with the new pair taking theirs: a pair
// that cannot be delivered leaves it where it was.
TEST_F(PublicDeliveryTest, TheEarlierPairGoesAsideWithTheDeliveryOrStays) {
    const QString earlierCab = put(publico() + QStringLiteral("/SAPCAB_1_20240229_7.txt"), "cab7");
    const QString earlierDet = put(publico() + QStringLiteral("/SAPDET_1_20240229_7.txt"), "det7");
    const QString cab = put(local() + QStringLiteral("/SAPCAB_1_20240229_9.txt"), "cab9");
    const QString det = put(local() + QStringLiteral("/SAPDET_1_20240229_9.txt"), "det9");
    const QString blocked = publico() + QStringLiteral("/SAPDET_1_20240229_9.txt");
    ASSERT_TRUE(QDir().mkpath(blocked + QStringLiteral("/ocupado")));
    // Each call builds a new delivery and prepares both files again, so the second attempt also
    // needs the local files to have survived the first.
    const auto deliver = [&] {
        TEntregaPublica entrega(publico());
        int code = 0;
        QString failed;
        EXPECT_TRUE(entrega.Preparar(cab, code));
        EXPECT_TRUE(entrega.Preparar(det, code));
        entrega.Retirar(earlierCab);
        entrega.Retirar(earlierDet);
        return entrega.Publicar(failed, code);
    };
    // The non-empty folder blocks the second new name, so the new SAPCAB must go again and both
    // earlier files must be back.
    EXPECT_FALSE(deliver());
    EXPECT_EQ(content(earlierCab), "cab7");
    EXPECT_EQ(content(earlierDet), "det7");
    EXPECT_FALSE(QFile::exists(publico() + QStringLiteral("/SAPCAB_1_20240229_9.txt")));
    EXPECT_TRUE(entries(publico() + QStringLiteral("/Reemplazados")).isEmpty());

    ASSERT_TRUE(QDir(blocked).removeRecursively());
    EXPECT_TRUE(deliver());
    EXPECT_EQ(entries(publico()), (QStringList{QStringLiteral("Reemplazados"),
                                               QStringLiteral("SAPCAB_1_20240229_9.txt"),
                                               QStringLiteral("SAPDET_1_20240229_9.txt")}));
    const QString aside = publico() + QStringLiteral("/Reemplazados/");
    const QStringList kept = entries(aside);
    ASSERT_EQ(kept.size(), 2);
    EXPECT_TRUE(kept[0].startsWith(QStringLiteral("SAPCAB_1_20240229_7_")))
        << kept[0].toStdString();
    EXPECT_TRUE(kept[1].startsWith(QStringLiteral("SAPDET_1_20240229_7_")))
        << kept[1].toStdString();
    EXPECT_EQ(content(aside + kept[0]), "cab7");
    EXPECT_EQ(content(aside + kept[1]), "det7");
    EXPECT_EQ(QFileInfo(aside).permissions() & kEveryone, kOwnerOnly)
        << "payroll files kept aside are the owner's alone";
}

} // namespace

// Runs of one company and date delivered at the same moment take turns: every delivery
// succeeds, one pair stays under its names, every other is in "Reemplazados/", nothing lost.
TEST_F(PublicDeliveryTest, DeliveriesOfOneDateAtOnceLeaveOnePairAndKeepTheOthers) {
    constexpr int kRuns = 12;
    std::vector<QString> cabs, dets;
    for (int session = 1; session <= kRuns; ++session) {
        const QString suffix = QStringLiteral("_1_20240229_%1.txt").arg(session);
        cabs.push_back(put(local() + QStringLiteral("/SAPCAB") + suffix, "cab"));
        dets.push_back(put(local() + QStringLiteral("/SAPDET") + suffix, "det"));
    }
    std::atomic<int> delivered{0};
    // One slot per thread, sized beforehand, so that each thread writes its own element without a
    // lock.
    std::vector<QString> failures(kRuns);
    std::vector<std::thread> runs;
    // The index is captured by value because the loop changes it while threads run; the rest can
    // go by reference since the threads are joined before it goes out of scope.
    for (int i = 0; i < kRuns; ++i)
        runs.emplace_back([&, i] {
            TEntregaPublica entrega(publico());
            int code = 0;
            QString failed;
            if (entrega.Preparar(cabs[i], code) && entrega.Preparar(dets[i], code)) {
                // Called after both copies are ready and before Publicar, with the file name
                // alone: the delivery itself finds the earlier pairs.
                entrega.RetirarAnteriores(QFileInfo(cabs[i]).fileName());
                if (entrega.Publicar(failed, code)) {
                    ++delivered;
                    return;
                }
            }
            // The text is never empty, even when Preparar failed and left no path, so a non-empty
            // slot marks a failed run.
            failures[i] = failed + QStringLiteral(" errno ") + QString::number(code);
        });
    for (std::thread& run : runs)
        run.join();
    for (const QString& failure : failures)
        EXPECT_TRUE(failure.isEmpty()) << failure.toStdString();
    EXPECT_EQ(delivered, kRuns);
    QStringList current = entries(publico());
    current.removeAll(QStringLiteral("Reemplazados"));
    ASSERT_EQ(current.size(), 2) << current.join(QLatin1Char(' ')).toStdString();
    // From the third underscore on, SAPCAB_1_20240229_7.txt leaves 7.txt, so equal parts mean both
    // files come from one session.
    EXPECT_EQ(current[0].section(QLatin1Char('_'), 3), current[1].section(QLatin1Char('_'), 3))
        << "one run's pair";
    // With 12 runs, the 11 that gave way leave two files each: 22.
    EXPECT_EQ(entries(publico() + QStringLiteral("/Reemplazados")).size(), 2 * (kRuns - 1));
}
