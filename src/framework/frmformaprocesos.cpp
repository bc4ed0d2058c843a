#include "frmformaprocesos.h"

#include "applicationobject.h"
#include "client/channelfactory.h"
#include "messagedisplay.h"
#include "platform/error.h"
#include "qsdbqbe.h"
#include "sessionglobals.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

namespace qv {
namespace {

// The address the server sees us from: loopback for the embedded and loopback servers (the
// first of a list), otherwise the first IPv4 address of an interface that is up.
QString localAddressFor(const QString& endpoint) {
    const QString host = endpoint.section(QLatin1Char(','), 0, 0).section(QLatin1Char(':'), 0, 0);
    if (endpoint.startsWith(QLatin1String("embedded:"), Qt::CaseInsensitive) ||
        IsLoopbackHost(host))
        return QStringLiteral("127.0.0.1");
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return QStringLiteral("127.0.0.1");
    QString found = QStringLiteral("127.0.0.1");
    for (ifaddrs* a = list; a; a = a->ifa_next) {
        if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET || (a->ifa_flags & IFF_LOOPBACK) ||
            !(a->ifa_flags & IFF_UP))
            continue;
        char text[INET_ADDRSTRLEN] = {};
        const auto* in = reinterpret_cast<const sockaddr_in*>(a->ifa_addr);
        if (inet_ntop(AF_INET, &in->sin_addr, text, sizeof text)) {
            found = QString::fromLatin1(text);
            break;
        }
    }
    freeifaddrs(list);
    return found;
}

// " 12 " gives 12; an empty text, "1a" or a number too large for int throws, so FormCreate stops
// before the login instead of asking for company 0.
int companyOf(const QString& text) {
    bool ok = false;
    const int code = text.trimmed().toInt(&ok);
    if (!ok)
        throw Exception(QStringLiteral("Código de empresa no válido: '%1'").arg(text));
    return code;
}

} // namespace

TFrmFormaProcesos::TFrmFormaProcesos(QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->setSpacing(6);

    auto* top = new QHBoxLayout;
    top->addStretch(1);
    m_lblEmpresa = new QLabel(QStringLiteral("E&mpresa:"), this);
    cmbEmpresa = new QComboBox(this);
    cmbEmpresa->setObjectName(QStringLiteral("cmbEmpresa"));
    cmbEmpresa->setMinimumWidth(260);
    m_lblEmpresa->setBuddy(cmbEmpresa);
    top->addWidget(m_lblEmpresa);
    top->addWidget(cmbEmpresa);
    layout->addLayout(top);

    PnlContenido = new QWidget(this);
    PnlContenido->setObjectName(QStringLiteral("PnlContenido"));
    layout->addWidget(PnlContenido, 1);

    PnlOkCancel = new QWidget(this);
    PnlOkCancel->setObjectName(QStringLiteral("PnlOkCancel"));
    PnlOkCancelLayout = new QHBoxLayout(PnlOkCancel);
    PnlOkCancelLayout->setContentsMargins(0, 0, 0, 0);
    QSDBQbe1 = new TQSDBQbe(PnlOkCancel);
    PnlOkCancelLayout->addWidget(QSDBQbe1);
    PnlOkCancelLayout->addStretch(1);
    BitBtnAcepta = new QPushButton(QStringLiteral("&Aceptar"), PnlOkCancel);
    BitBtnAcepta->setObjectName(QStringLiteral("BitBtnAcepta"));
    BitBtnAcepta->setDefault(true);
    PnlOkCancelLayout->addWidget(BitBtnAcepta);
    layout->addWidget(PnlOkCancel);

    OnClickShowingErrors(BitBtnAcepta, this, [this] { BitBtnAceptaClick(); });
    connect(cmbEmpresa, &QComboBox::currentIndexChanged, this, [this](int) {
        if (m_fillingCompanies)
            return;
        try {
            cmbEmpresaChange();
        } catch (const std::exception& e) {
            ShowException(e, this);
        }
        emit EmpresaCambiada(Empresa());
    });
}

// The form's session ends with it (the plug-in's unload destroys the form), after the derived
// form's last clean-up has used it. A server that cannot be told must not stop the unload: the
// session then ends with its idle timeout.
TFrmFormaProcesos::~TFrmFormaProcesos() {
    // The data source is unlinked and the dataset closed while the session still exists; the
    // logout comes last.
    DtsFrm.SetDataSet(nullptr);
    QryGnEmpre.Close();
    try {
        DCOMCnction.Logout();
    } catch (const std::exception&) {
    }
}

void TFrmFormaProcesos::FormCreate() {
    DCOMCnction.ComputerName = gStParSrv;
    DCOMCnction.Open();
    const int requested = companyOf(gStParEmp);
    const LoginResult session =
        DCOMCnction.Login(gStParUsu, gStParPas, requested, gStNombProg, gStAliasCnx);
    // From here on the server's answer counts, not the request: session.company is used even if it
    // differs from the code in gStParEmp.
    gStCodiUsua = session.userCode;
    gStPassUsua = gStParPas;
    gStTipoUsuario = session.userType;
    gStCodiEmpr = QString::number(session.company);
    gStDirIP = localAddressFor(DCOMCnction.Endpoint());
    gInSessionID = session.sessionId;

    m_fillingCompanies = true;
    cmbEmpresa->clear();
    for (const SessionCompany& c : session.companies)
        cmbEmpresa->addItem(QStringLiteral("%1 - %2").arg(c.code).arg(c.name), c.code);
    // A company missing from the list gives index -1: the box then shows no choice and Empresa()
    // returns 0.
    cmbEmpresa->setCurrentIndex(cmbEmpresa->findData(session.company));
    m_fillingCompanies = false;
    // The change handler was held off during the filling, so the tag is set here;
    // refreshCompanyDataSet() reads it to find the record.
    Application().SetTag(session.company);

    QryGnEmpre.SetRemoteServer(&DCOMCnction);
    QryGnEmpre.SetProviderName(QStringLiteral("DtsPGnEmpre"));
    refreshCompanyDataSet();
}

void TFrmFormaProcesos::refreshCompanyDataSet() {
    if (!QryGnEmpre.Active())
        QryGnEmpre.Open();
    QryGnEmpre.Locate(QStringLiteral("COD_EMPR"), Variant::FromInt32(Application().Tag()));
}

void TFrmFormaProcesos::cmbEmpresaChange() {
    const QVariant code = cmbEmpresa->currentData();
    if (!code.isValid())
        return;
    Application().SetTag(code.toInt());
    gStCodiEmpr = QString::number(code.toInt());
    // Before FormCreate the dataset has no server; the tag and the code are set all the same.
    if (QryGnEmpre.RemoteServer())
        refreshCompanyDataSet();
}

void TFrmFormaProcesos::SeleccionarEmpresa(int code) {
    const int index = cmbEmpresa->findData(code);
    if (index < 0)
        throw Exception(
            QStringLiteral("La empresa %1 no está disponible para el usuario").arg(code));
    // A new index runs the same steps as a choice by the user; the company already chosen changes
    // no index and so sends no signal.
    cmbEmpresa->setCurrentIndex(index);
}

int TFrmFormaProcesos::Empresa() const {
    return cmbEmpresa->currentData().toInt();
}

void TFrmFormaProcesos::CambiarTamano(int width, int height) {
    resize(width, height);
}

void TFrmFormaProcesos::CambiarAltura(int height) {
    resize(width(), height);
}

} // namespace qv
