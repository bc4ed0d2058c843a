/*
 * Builds a throwaway database by running the server's own init-demo as a child process, then adds
 * rows to the file directly through Qt's SQLite driver. The constructor does the first part and
 * throws when it fails, so the other methods can count on the file being there. Each insert opens
 * a named connection of its own and removes it when done, leaving none open between calls.
 */
#include "demodatabase.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <stdexcept>

namespace qv::test {

QString DemoDatabase::ServerBinary() {
    return QStringLiteral(QV_SERVER_BINARY);
}

DemoDatabase::DemoDatabase() {
    if (!m_dir.isValid())
        throw std::runtime_error("no temporary folder");
    QDir().mkpath(PublicFolder());
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Set in a copy of the environment, so the child sees the password while the test program's
    // own environment stays as it was.
    env.insert(QStringLiteral("QV_DEMO_PASSWORD"), Password());
    process.setProcessEnvironment(env);
    process.start(ServerBinary(),
                  {QStringLiteral("init-demo"), QStringLiteral("--db"), DatabaseFile(),
                   QStringLiteral("--public-folder"), PublicFolder()});
    // waitForFinished also returns false when the program could not be started. Throwing here
    // still destroys m_dir, which removes the folder.
    if (!process.waitForFinished(120000) || process.exitCode() != 0)
        throw std::runtime_error("init-demo failed: " +
                                 process.readAllStandardError().toStdString());
}

void DemoDatabase::RegisterOutput(const QString& file, const QString& user) const {
    {
        // The block ends `db` and `q` before removeDatabase, since Qt requires that no connection
        // object or query is still in use by then.
        QSqlDatabase db =
            QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("outputs"));
        db.setDatabaseName(DatabaseFile());
        db.open();
        QSqlQuery q(db);
        q.prepare(QStringLiteral(
            "INSERT OR REPLACE INTO NM_SAPSA (RUT_ARCH, COD_EMPR, RMT_IPRO, "
            "COD_USUA, FEC_CREA) VALUES (?, 1, 0, ?, datetime('now', 'localtime'))"));
        // canonicalFilePath gives an empty string for a file that does not exist, so the file must
        // be written before it is registered.
        q.addBindValue(QFileInfo(file).canonicalFilePath());
        q.addBindValue(user);
        if (!q.exec())
            throw std::runtime_error("cannot record the output " + file.toStdString());
    }
    QSqlDatabase::removeDatabase(QStringLiteral("outputs"));
}

void DemoDatabase::AddRecords(int rows) const {
    AddRecords(rows, 20, false);
}

void DemoDatabase::AddRecords(int rows, int linesPerDocument, bool distinctTexts) const {
    {
        QSqlDatabase db =
            QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("records"));
        db.setDatabaseName(DatabaseFile());
        db.open();
        QSqlQuery q(db);
        // One transaction for the whole batch: SQLite would otherwise commit after each row, which
        // is slow for thousands.
        q.exec(QStringLiteral("BEGIN"));
        q.prepare(QStringLiteral(
            "INSERT INTO NM_SAPMC (COD_EMPR, FEC_PROC, FEC_DOCU, IDE_DOCU, COD_CONC, TIP_REGI, "
            "CLA_CONT, MAN_SCME, COD_CUEN, COD_CCOS, COD_UNEG, TIP_CONT, TIP_MANO, NIT_TERC, "
            "VAL_TRAN, NAT_TRAN, OBS_ERVA, ACT_USUA, ACT_HORA, ACT_ESTA) VALUES (1, "
            "'2030-01-31 00:00:00', '2030-01-31 00:00:00', ?, ?, 'NO', ?, 'N', ?, ?, '0101', "
            "'N', 'D', '900123456', 1500000.25, ?, ?, 'PELMAR', "
            "'2030-01-31 08:00:00', 'A')"));
        for (int i = 0; i < rows; ++i) {
            const bool debit = i % 2 == 0;
            // With 20 lines per document, i = 45 gives document 10002, concept 1005 and, being
            // odd, a credit. `linesPerDocument` must not be zero, and documents balance only when
            // it and `rows` are even.
            q.addBindValue(10000 + i / linesPerDocument);
            q.addBindValue(1000 + i % linesPerDocument);
            q.addBindValue(debit ? QStringLiteral("40") : QStringLiteral("50"));
            q.addBindValue(debit ? QStringLiteral("51050601") : QStringLiteral("25050101"));
            // A null QString is bound as SQL NULL, so credits carry no cost centre.
            q.addBindValue(debit ? QStringLiteral("2101001") : QString());
            q.addBindValue(debit ? QStringLiteral("D") : QStringLiteral("C"));
            q.addBindValue(distinctTexts ? QStringLiteral("Nómina enero, línea %1").arg(i)
                                         : QStringLiteral("Nómina enero"));
            q.exec();
        }
        q.exec(QStringLiteral("COMMIT"));
    }
    QSqlDatabase::removeDatabase(QStringLiteral("records"));
}

} // namespace qv::test
