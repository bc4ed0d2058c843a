#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/types.h>

namespace qv::test {

/// @brief A fresh temporary folder per test, with helpers to make and read files in it.
class FilesFixture : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }

    QString Path(const QString& relative) const { return m_dir.filePath(relative); }

    QString Create(const QString& relative, const QByteArray& content = "contenido") const {
        QFile file(Path(relative));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
        return file.fileName();
    }

    static QByteArray Content(const QString& path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    }

    // Entries of the folder, hidden ones included: temporary files must not linger.
    QStringList Entries(const QString& relative = QString()) const {
        return QDir(Path(relative))
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    }

    QTemporaryDir m_dir;
};

/// How a second process holds the file.
enum class Hold { Flock, FcntlLock, OpenOnly };

/// A real second process that opens the file, holds it as asked, and keeps it until
/// destroyed.
class HoldingProcess {
  public:
    HoldingProcess(const QString& path, Hold hold);
    ~HoldingProcess();

    bool Holding() const { return m_pid > 0 && m_held; }

  private:
    static bool HoldIt(int fd, Hold hold);

    pid_t m_pid = -1;
    int m_release = -1;
    bool m_held = false;
};

} // namespace qv::test
