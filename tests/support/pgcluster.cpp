/*
 * Hands out databases of the shared PostgreSQL cluster and translates their URIs into the
 * colon-separated endpoints that the client's connections are set up from. Instance starts the
 * cluster once per program; CreateDatabase records each new database under its name, and Endpoint
 * and Configure look it up there. The destructor drops the databases recorded. ConfigureEndpoint
 * works on the text alone, so a child process can use it without the cluster object.
 */
#include "pgcluster.h"

#include "support/pg_test_cluster.h"

#include <QMap>
#include <QSqlDatabase>
#include <QUrl>
#include <QUrlQuery>
#include <stdexcept>
#include <string>
#include <vector>

namespace qv::test {

namespace {
using server::test::PgTestCluster;
} // namespace

// The databases made, by name: the cluster's URI, and the same read into an endpoint.
struct PgCluster::Private {
    QMap<QString, QString> endpoints;
    // Kept as received, because DropDatabase takes the URI and not the name.
    std::vector<std::string> uris;
};

PgCluster* PgCluster::Instance(QString* whyNot) {
    static QString reason;
    // Runs on the first call only, so a failure is remembered too: later calls return null with
    // the same reason.
    static std::unique_ptr<PgCluster> cluster = []() -> std::unique_ptr<PgCluster> {
        if (!QSqlDatabase::isDriverAvailable(QStringLiteral("QPSQL"))) {
            reason = QStringLiteral("Qt's PostgreSQL driver is not installed");
            return nullptr;
        }
        try {
            PgTestCluster::Start();
        } catch (const std::exception& e) {
            reason = QString::fromStdString(e.what());
            return nullptr;
        }
        // The constructor is private, which rules out make_unique here.
        std::unique_ptr<PgCluster> c(new PgCluster);
        c->d = std::make_unique<Private>();
        return c;
    }();
    if (whyNot)
        *whyNot = reason;
    return cluster.get();
}

// The program's databases go with it; the cluster stays for the other tests.
PgCluster::~PgCluster() {
    for (const std::string& uri : d->uris)
        PgTestCluster::DropDatabase(uri);
}

QString PgCluster::CreateDatabase() {
    // postgresql:///<database>?host=<socket folder>&port=<port>&user=<user>
    d->uris.push_back(PgTestCluster::CreateDatabase());
    const QUrl uri(QString::fromStdString(d->uris.back()));
    const QUrlQuery query(uri);
    // The path of the URI is "/<database>"; mid(1) takes off the slash. Database "d1" in folder
    // /tmp/s, port 5433, user u becomes "PG:/tmp/s:5433:u:d1".
    const QString name = uri.path().mid(1);
    d->endpoints.insert(name, QStringLiteral("PG:%1:%2:%3:%4")
                                  .arg(query.queryItemValue(QStringLiteral("host")),
                                       query.queryItemValue(QStringLiteral("port")),
                                       query.queryItemValue(QStringLiteral("user")), name));
    return name;
}

void PgCluster::Configure(SDatabase& db, const QString& name) const {
    ConfigureEndpoint(db, Endpoint(name));
}

QString PgCluster::Endpoint(const QString& name) const {
    const auto found = d->endpoints.constFind(name);
    if (found == d->endpoints.constEnd())
        throw std::invalid_argument("no database " + name.toStdString() + " of this cluster");
    return *found;
}

void ConfigureEndpoint(SDatabase& db, const QString& endpoint) {
    const QStringList parts = endpoint.split(QLatin1Char(':'));
    db.SetDriverID(parts.value(0));
    if (parts.value(0) == QLatin1String("SQLITE")) {
        // Cuts off the 7 characters of "SQLITE:" instead of using the split parts, so a path with
        // colons stays whole: "SQLITE:C:/t/log.db" gives "C:/t/log.db".
        db.Params().SetValue(QStringLiteral("DATABASE"), endpoint.mid(7));
        return;
    }
    db.Params().SetValue(QStringLiteral("SERVER"), parts.value(1));
    db.Params().SetValue(QStringLiteral("PORT"), parts.value(2));
    db.Params().SetValue(QStringLiteral("USER_NAME"), parts.value(3));
    db.Params().SetValue(QStringLiteral("DATABASE"), parts.value(4));
}

} // namespace qv::test
