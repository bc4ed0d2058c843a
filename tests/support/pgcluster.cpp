/*
 * Runs a private PostgreSQL server for the test program. The first call to Instance finds the
 * programs, creates the data folder and starts the server; later calls share the result, and the
 * server is stopped when the program's static objects are destroyed. Data, socket and log sit in
 * one temporary folder. Tests get separate databases from CreateDatabase and reach them through an
 * endpoint text, which ConfigureEndpoint splits back into connection settings.
 */
#include "pgcluster.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSqlDatabase>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <atomic>
#include <pwd.h>
#include <unistd.h>

namespace qv::test {
namespace {

const QString kUser = QStringLiteral("pelmar");

// The search path wins. Otherwise the version folders are tried in reverse text order, so 16 comes
// before 15.
QString findProgram(const QString& name) {
    QString found = QStandardPaths::findExecutable(name);
    if (!found.isEmpty())
        return found;
    const QDir versions(QStringLiteral("/usr/lib/postgresql"));
    QStringList entries = versions.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    for (auto it = entries.crbegin(); it != entries.crend(); ++it) {
        const QString candidate = versions.filePath(*it + QStringLiteral("/bin/") + name);
        if (QFileInfo(candidate).isExecutable())
            return candidate;
    }
    return {};
}

} // namespace

struct PgCluster::Private {
    QTemporaryDir dir;
    QString initdb;
    QString pgCtl;
    QString runAs; ///< the user the server runs as when we are root
    int port = 0;
    // Source of the database names; atomic so that simultaneous calls cannot get the same number.
    std::atomic<int> databases{0};

    QString data() const { return dir.filePath(QStringLiteral("data")); }
    QString socket() const { return dir.path(); }

    // Success means ending within two minutes, normally and with code 0. Both output streams are
    // merged, so the caller can quote them in its reason.
    bool run(const QString& program, const QStringList& arguments, QString& output) const {
        QProcess process;
        process.setProcessChannelMode(QProcess::MergedChannels);
        if (runAs.isEmpty())
            process.start(program, arguments);
        else
            process.start(QStringLiteral("runuser"),
                          QStringList{QStringLiteral("-u"), runAs, QStringLiteral("--"), program} +
                              arguments);
        const bool finished = process.waitForFinished(120000);
        output = QString::fromLocal8Bit(process.readAll());
        return finished && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    }
};

PgCluster* PgCluster::Instance(QString* whyNot) {
    // Declared before cluster because the initializer writes to it. A failed start is remembered:
    // later calls return null with the same reason and do not try again.
    static QString reason;
    static std::unique_ptr<PgCluster> cluster = [] {
        std::unique_ptr<PgCluster> c(new PgCluster);
        c->d = std::make_unique<Private>();
        return c->start(reason) ? std::move(c) : nullptr;
    }();
    if (whyNot)
        *whyNot = reason;
    return cluster.get();
}

bool PgCluster::start(QString& whyNot) {
    d->initdb = findProgram(QStringLiteral("initdb"));
    d->pgCtl = findProgram(QStringLiteral("pg_ctl"));
    if (d->initdb.isEmpty() || d->pgCtl.isEmpty()) {
        whyNot =
            QStringLiteral("the PostgreSQL server programs (initdb, pg_ctl) are not installed");
        return false;
    }
    if (!QSqlDatabase::isDriverAvailable(QStringLiteral("QPSQL")))
        return whyNot = QStringLiteral("Qt's PostgreSQL driver is not installed"), false;
    // PostgreSQL refuses to run as root. The temporary folder is private to its owner, so it must
    // belong to postgres before initdb can write in it.
    if (geteuid() == 0) {
        const passwd* user = getpwnam("postgres");
        if (!user)
            return whyNot = QStringLiteral("running as root without a postgres user"), false;
        d->runAs = QStringLiteral("postgres");
        if (chown(QFile::encodeName(d->dir.path()).constData(), user->pw_uid, user->pw_gid) != 0)
            return whyNot = QStringLiteral("cannot hand the cluster's folder to postgres"), false;
    }
    QString output;
    // Password-free access is paired with a server that listens on no network address. Skipping
    // the sync, here and below, saves time on data that is thrown away.
    if (!d->run(d->initdb,
                {QStringLiteral("-D"), d->data(), QStringLiteral("-U"), kUser,
                 QStringLiteral("--auth=trust"), QStringLiteral("-E"), QStringLiteral("UTF8"),
                 QStringLiteral("--no-sync")},
                output))
        return whyNot = QStringLiteral("initdb failed: ") + output, false;
    // With no network listener the port merely forms part of the socket's file name. Process 45123
    // gets 25123; the range is 20000 to 39999.
    d->port = 20000 + int(getpid() % 20000);
    const QString options = QStringLiteral("-c listen_addresses='' -k %1 -p %2 -c fsync=off")
                                .arg(d->socket())
                                .arg(d->port);
    // The -w option waits until the server is ready, so CreateDatabase can connect straight away.
    if (!d->run(d->pgCtl,
                {QStringLiteral("-D"), d->data(), QStringLiteral("-o"), options,
                 QStringLiteral("-l"), d->dir.filePath(QStringLiteral("server.log")),
                 QStringLiteral("-w"), QStringLiteral("start")},
                output))
        return whyNot = QStringLiteral("pg_ctl start failed: ") + output, false;
    return true;
}

PgCluster::~PgCluster() {
    if (!d)
        return;
    QString output;
    // This body runs before d is destroyed, so the server stops before its folder is removed. An
    // immediate stop skips the orderly shutdown, which discarded data does not need.
    d->run(d->pgCtl,
           {QStringLiteral("-D"), d->data(), QStringLiteral("-m"), QStringLiteral("immediate"),
            QStringLiteral("stop")},
           output);
}

QString PgCluster::CreateDatabase() {
    const QString name = QStringLiteral("prueba_%1").arg(++d->databases);
    SDatabase admin;
    // CREATE DATABASE needs a connection to an existing database, and initdb provides this one.
    Configure(admin, QStringLiteral("postgres"));
    admin.ExecSQL(QStringLiteral("CREATE DATABASE ") + name);
    return name;
}

void PgCluster::Configure(SDatabase& db, const QString& name) const {
    ConfigureEndpoint(db, Endpoint(name));
}

QString PgCluster::Endpoint(const QString& name) const {
    // The order of the parts must match ConfigureEndpoint, and the socket path must not contain a
    // colon.
    return QStringLiteral("PG:%1:%2:%3:%4").arg(d->socket()).arg(d->port).arg(kUser, name);
}

void ConfigureEndpoint(SDatabase& db, const QString& endpoint) {
    const QStringList parts = endpoint.split(QLatin1Char(':'));
    db.SetDriverID(parts.value(0));
    if (parts.value(0) == QLatin1String("SQLITE")) {
        // Skips the seven characters of "SQLITE:" and keeps the rest whole, so colons in the file
        // path survive.
        db.Params().SetValue(QStringLiteral("DATABASE"), endpoint.mid(7));
        return;
    }
    db.Params().SetValue(QStringLiteral("SERVER"), parts.value(1));
    db.Params().SetValue(QStringLiteral("PORT"), parts.value(2));
    db.Params().SetValue(QStringLiteral("USER_NAME"), parts.value(3));
    db.Params().SetValue(QStringLiteral("DATABASE"), parts.value(4));
}

} // namespace qv::test
