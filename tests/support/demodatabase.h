#pragma once

#include <QString>
#include <QTemporaryDir>

namespace qv::test {

/// @brief A fresh demo database in a temporary folder, made by the real server's
/// `init-demo`, with its public folder created; removed when destroyed.
///
/// The demo users ANA (companies 1 and 2) and LUIS (company 1) share Password().
/// Company 1 has 1,266 records on 2024-01-31 (with the faulty documents) and 2,400 on
/// 2024-02-29 (with a document of 1,200 lines); company 2 does not fetch files (USA_RFTP "S").
class DemoDatabase {
  public:
    DemoDatabase();

    QString Folder() const { return m_dir.path(); }
    QString DatabaseFile() const { return m_dir.filePath(QStringLiteral("qvorpane.db")); }
    QString PublicFolder() const { return m_dir.filePath(QStringLiteral("publico")); }
    /// @brief "embedded:<database file>", the computer name of a connection to it.
    QString EmbeddedEndpoint() const { return QStringLiteral("embedded:") + DatabaseFile(); }
    static QString Password() { return QStringLiteral("clave-de-prueba-1"); }
    /// @brief Adds `rows` balanced interface records of company 1 on 2030-01-31, in documents
    /// of 20 lines (debits to 51050601 with a cost centre, credits to 25050101).
    void AddRecords(int rows) const;
    /// @brief The same with documents of `linesPerDocument` lines and, with `distinctTexts`,
    /// a text of its own on every line (OBS_ERVA) instead of one text for all.
    void AddRecords(int rows, int linesPerDocument, bool distinctTexts) const;
    /// @brief Records `file` (in the server's output folder) as written by a run of `user` in
    /// company 1, as a generation would, so GetFile serves it to that user.
    void RegisterOutput(const QString& file, const QString& user = QStringLiteral("ANA")) const;

    /// @brief The server executable built with the tests.
    static QString ServerBinary();

  private:
    QTemporaryDir m_dir;
};

} // namespace qv::test
