// The database error log on SQLite: lines per second in direct mode (one row per identity,
// each line appended to it) and in cache mode (one row per line, written fifty at a time),
// each next to the same statements run by the sqlite3 command-line tool on a database in WAL
// mode with synchronous=NORMAL, and their ratio.
//
//   bench_log [--lines N]
#include "gnlibre/dtmgnlibre.h"
#include "sql/sdatabase.h"

#include <QTemporaryDir>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>

namespace {

constexpr const char* kMessage = "El empleado 1234567 no tiene centro de costo asignado";
constexpr int kCachedBatch = 50;

const char* const kSchema[] = {
    "CREATE TABLE GN_PROGR (COD_PROG CHAR(8) NOT NULL PRIMARY KEY, NOM_PROG VARCHAR(60))",
    "INSERT INTO GN_PROGR (COD_PROG) VALUES ('QVORPANE')",
    "CREATE TABLE GN_DLOGE (ACT_USUA VARCHAR(8) NOT NULL, ACT_HORA TIMESTAMP NOT NULL, "
    "ACT_ESTA CHAR(1) NOT NULL, COD_EMPR SMALLINT NOT NULL, RMT_LOGP INTEGER NOT NULL, "
    "COD_USUA CHAR(8) NOT NULL, COD_PROG CHAR(8) NOT NULL, FEC_PROC TIMESTAMP NOT NULL, "
    "RMT_ERRO INTEGER NOT NULL PRIMARY KEY, RMT_THRD INTEGER NOT NULL, TXT_ERRO TEXT)",
    "CREATE INDEX GN_DLOGE_LOG ON GN_DLOGE (COD_EMPR, RMT_LOGP, RMT_THRD)",
};

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// A fresh database file with the log's tables and a connection to it.
struct Database {
    QTemporaryDir dir;
    qv::SDatabase db;

    Database() {
        db.SetDriverID(QStringLiteral("SQLITE"));
        db.Params().SetValue(QStringLiteral("DATABASE"), dir.filePath(QStringLiteral("log.db")));
        for (const char* statement : kSchema)
            db.ExecSQL(QString::fromLatin1(statement));
    }
};

// The client's log: `lines` lines through GrabarLog; lines per second.
double clientLinesPerSecond(bool cached, int lines) {
    Database database;
    qv::TDtmGnLibre lib;
    const QString message = QString::fromLatin1(kMessage);
    if (cached)
        lib.InicLogCache(QStringLiteral("QVorpane"), 1, 77, database.db, QStringLiteral("ANA"),
                         qv::EncodeDate(2024, 1, 31), QString(), 0);
    else
        static_cast<qv::TGnLogErrores&>(lib).InicLog(QStringLiteral("QVorpane"), 1, 77, database.db,
                                                     QStringLiteral("ANA"),
                                                     qv::EncodeDate(2024, 1, 31), QString(), 0);
    const auto start = Clock::now();
    for (int i = 0; i < lines; ++i)
        lib.GrabarLog(qv::Variant(i), message);
    lib.AplicarLogCache();
    return lines / secondsSince(start);
}

std::string lineText(int i) {
    return "<b>" + std::to_string(i) + "</b>  " + kMessage;
}

// The statements the log runs for `lines` lines, as a sqlite3 script: direct mode counts the
// identity's rows, then inserts its row or appends to it; cache mode inserts the rows fifty
// at a time in a transaction.
std::string script(bool cached, int lines) {
    std::string sql = "PRAGMA journal_mode=WAL;\nPRAGMA synchronous=NORMAL;\n";
    for (const char* statement : kSchema)
        sql += std::string(statement) + ";\n";
    const std::string identity = " WHERE COD_EMPR = 1 AND RMT_LOGP = 77 AND UPPER(RTRIM(COD_USUA)) "
                                 "= UPPER('ANA') AND UPPER(RTRIM(COD_PROG)) = UPPER('QVORPANE') "
                                 "AND RMT_THRD = 0;\n";
    const std::string insert =
        "INSERT INTO GN_DLOGE (ACT_USUA, ACT_HORA, ACT_ESTA, COD_EMPR, RMT_LOGP, COD_USUA, "
        "COD_PROG, FEC_PROC, RMT_THRD, TXT_ERRO) VALUES ('ANA', '2024-01-31 10:00:00.000', 'A', 1, "
        "77, 'ANA', 'QVORPANE', '2024-01-31 00:00:00.000', 0, '";
    for (int i = 0; i < lines; ++i) {
        if (cached) {
            if (i % kCachedBatch == 0)
                sql += "BEGIN IMMEDIATE;\n";
            sql += insert + lineText(i) + "');\n";
            if (i % kCachedBatch == kCachedBatch - 1 || i + 1 == lines)
                sql += "COMMIT;\n";
            continue;
        }
        sql += "SELECT COUNT(COD_EMPR) AS CONTEO FROM GN_DLOGE" + identity;
        if (i == 0)
            sql += insert + lineText(i) + "');\n";
        else
            sql += "UPDATE GN_DLOGE SET TXT_ERRO = TXT_ERRO || char(13)||char(10) || '" +
                   lineText(i) + "'" + identity;
    }
    return sql;
}

// The same statements through sqlite3; lines per second, or -1 when it failed.
double sqliteLinesPerSecond(bool cached, int lines) {
    QTemporaryDir dir;
    const std::string scriptPath = dir.filePath(QStringLiteral("log.sql")).toStdString();
    std::ofstream(scriptPath) << script(cached, lines);
    const std::string command = "sqlite3 '" + dir.filePath(QStringLiteral("log.db")).toStdString() +
                                "' < '" + scriptPath + "' > /dev/null";
    const auto start = Clock::now();
    const int status = std::system(command.c_str());
    const double seconds = secondsSince(start);
    return status == 0 ? lines / seconds : -1;
}

void print(const char* mode, int lines, double client, double sqlite, const char* goal) {
    std::printf("error log, %s mode, %d lines: %.0f lines/s\n", mode, lines, client);
    std::printf("the same statements in sqlite3 (WAL, synchronous=NORMAL): %.0f lines/s\n", sqlite);
    std::printf("ratio log / sqlite3: %.2f%s\n", client / sqlite, goal);
}

} // namespace

int main(int argc, char** argv) {
    int lines = 10000;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--lines") == 0)
            lines = std::max(100, std::atoi(argv[++i]));
    }
    const double direct = clientLinesPerSecond(false, lines);
    const double directAnchor = sqliteLinesPerSecond(false, lines);
    print("direct", lines, direct, directAnchor, " (goal at least 0.5)");
    const double cached = clientLinesPerSecond(true, lines);
    const double cachedAnchor = sqliteLinesPerSecond(true, lines);
    print("cache", lines, cached, cachedAnchor, "");
    return direct > 0 && directAnchor > 0 ? 0 : 1;
}
