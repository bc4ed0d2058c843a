/*
 * Keeps one AppServerClient per open connection and routes log-in, dispatch calls and provider
 * reads through it. The client pointer is the whole connection state: Open sets it, Close drops
 * it, and Connected tests it. Operations that need the server go through Client(), which throws
 * while the pointer is null, so Open must come first; Logout is the exception.
 */
#include "sdcomconnection.h"

#include "channelfactory.h"
#include "clientsettings.h"
#include "platform/error.h"
#include "wirefieldtypes.h"

namespace qv {
namespace {

const QString kClientVersion = QStringLiteral("QVorpane 0.1");

} // namespace

Variant TAppServerDispatch::Call(const QString& operation, const QList<Variant*>& arguments) {
    return m_connection.Client().invoke(operation, arguments);
}

Variant TAppServerDispatch::Call(const QString& operation, const QList<Variant*>& arguments,
                                 const BlobSink& sink) {
    return m_connection.Client().invoke(operation, arguments, sink);
}

SDCOMConnection::SDCOMConnection() = default;
SDCOMConnection::~SDCOMConnection() = default;

QString SDCOMConnection::Endpoint() const {
    if (!ComputerName.trimmed().isEmpty())
        return ComputerName.trimmed();
    return ClientSettings::FromEnvironment().defaultEndpoint;
}

void SDCOMConnection::Open() {
    // An open connection is left as it is, so a changed ComputerName or identity takes effect only
    // after Close and a new Open.
    if (Connected())
        return;
    const ClientSettings settings = ClientSettings::FromEnvironment();
    const QString endpoint = Endpoint();
    // The lambda captures copies, so it depends neither on these locals nor on later changes to
    // ComputerName.
    auto client = std::make_unique<AppServerClient>(
        [endpoint, settings] { return OpenChannel(endpoint, settings); }, endpoint,
        settings.deadline);
    client->hello({ServerGUID, ServerName, OwnServerGUID, OwnServerName, PublicKeyToken},
                  kClientVersion);
    // Stored only after hello succeeds: if it throws, the local client is destroyed and the
    // connection still counts as closed.
    m_client = std::move(client);
}

void SDCOMConnection::Close() {
    m_client.reset();
}

void SDCOMConnection::SetConnected(bool connected) {
    if (connected)
        Open();
    else
        Close();
}

LoginResult SDCOMConnection::Login(const QString& user, const QString& password, int company,
                                   const QString& program, const QString& alias) {
    return Client().login(user, password, company, program, alias);
}

void SDCOMConnection::Logout() {
    // Tests the pointer instead of calling Client(), so logging out of a closed connection does
    // nothing rather than throw.
    if (m_client)
        m_client->logout();
}

TDataPacket SDCOMConnection::OpenProvider(const QString& providerName, const QString& commandText,
                                          const TParams& params) {
    QList<WireParam> wireParams;
    for (int i = 0; i < params.Count(); ++i) {
        const TParam& p = params.Items(i);
        // A null parameter still travels with its name, type and direction, but with an explicit
        // Null as its value.
        wireParams.append({p.Name(), WireFieldTypeOf(p.DataType()), WireDirectionOf(p.ParamType()),
                           p.IsNull() ? Variant::Null() : p.Value()});
    }
    TDataPacket packet;
    ProviderSink sink;
    sink.fields = [&packet](const QList<WireField>& fields) {
        for (const WireField& f : fields) {
            TFieldDef& def =
                packet.FieldDefs.Add(f.name, FieldTypeOfWire(f.type), f.size, f.required);
            def.ReadOnly = f.readOnly;
            def.AutoIncrement = FieldTypeOfWire(f.type) == ftAutoInc;
        }
    };
    // Column data goes straight into the packet being returned. Both the pointer and the lambda's
    // reference point to this local, so the sink must not be used after this method returns.
    sink.columns = &packet.Columns;
    Client().openProvider(providerName, commandText, wireParams, sink);
    return packet;
}

AppServerClient& SDCOMConnection::Client() {
    if (!m_client)
        throw Exception(QStringLiteral("La conexión con el servidor de aplicaciones no está "
                                       "abierta"),
                        ErrorKind::Transport);
    return *m_client;
}

} // namespace qv
