/*
 * Shows a plug-in's form inside the window's central widget. loadPlugin() passes the session and
 * the window's handle to the library and gets a handle back, from which Qt finds the widget to
 * place in the layout. From then on the plug-in is told of size changes, and a company change in
 * the form reaches the status bar. Closing and destruction both go through unloadPlugin(), where
 * m_loaded turns a second call into nothing.
 */
#include "hostwindow.h"

#include "errordisplay.h"

#include <QCloseEvent>
#include <QMetaProperty>
#include <QResizeEvent>
#include <QStatusBar>
#include <QVBoxLayout>

namespace {

std::u16string wide(const QString& s) {
    return s.toStdU16String();
}

void showError(QWidget* parent, const QString& message) {
    ShowHostError(parent, message);
}

} // namespace

HostWindow::HostWindow(std::unique_ptr<PluginLibrary> plugin, HostSession session)
    : m_plugin(std::move(plugin)), m_session(std::move(session)) {
    setWindowTitle(QStringLiteral("Pelmar - Gestión Admon Rec Humanos"));
    auto* central = new QWidget(this);
    central->setLayout(new QVBoxLayout);
    central->layout()->setContentsMargins(0, 0, 0, 0);
    setCentralWidget(central);
    showSession();
}

void HostWindow::showSession() {
    statusBar()->showMessage(QStringLiteral("Usuario %1 - Empresa %2 - %3")
                                 .arg(m_session.user, m_session.company, m_session.server));
}

// The form is a plug-in's QObject in the same Qt: its notify signal is connected by what its
// meta-object says, without the plug-in's headers.
void HostWindow::followCompany() {
    // The search starts at the central widget, so loadPlugin() must have placed the form there
    // before it calls followCompany().
    auto* form = centralWidget()->findChild<QObject*>(QStringLiteral("FrmVorpane"));
    if (!form)
        return;
    const QMetaObject* meta = form->metaObject();
    const int property = meta->indexOfProperty("empresa");
    if (property < 0 || !meta->property(property).hasNotifySignal())
        return;
    // The slot is looked up by its signature at run time, so the string must match its
    // declaration. Having no parameters, it fits a notify signal with or without an argument.
    connect(form, meta->property(property).notifySignal(), this,
            metaObject()->method(metaObject()->indexOfSlot("companyChanged()")));
}

void HostWindow::companyChanged() {
    // A direct call has no sender and a value that is no number reads as 0; both are ignored, so
    // the last valid company stays.
    const int company = sender() ? sender()->property("empresa").toInt() : 0;
    if (company <= 0)
        return;
    m_session.company = QString::number(company);
    showSession();
}

HostWindow::~HostWindow() {
    unloadPlugin();
}

bool HostWindow::loadPlugin(QString* error) {
    // Named variables keep the buffers behind the c_str() pointers alive until loadW returns.
    const std::u16string protocol = wide(m_session.protocol), alias = wide(m_session.alias),
                         server = wide(m_session.server), user = wide(m_session.user),
                         password = wide(m_session.password), company = wide(m_session.company),
                         parameters = wide(m_session.parameters),
                         versionDate = wide(m_session.version + QLatin1Char(';') + m_session.date);
    uintptr_t handle = 0;
    try {
        handle = m_plugin->loadW(static_cast<int32_t>(winId()), protocol.c_str(), alias.c_str(),
                                 server.c_str(), user.c_str(), password.c_str(), company.c_str(),
                                 parameters.c_str(), versionDate.c_str());
    } catch (const std::exception& e) {
        // With `error` given, the caller decides whether to show the message or try again;
        // otherwise it is shown here.
        if (error)
            *error = QString::fromUtf8(e.what());
        else
            showError(this, QString::fromUtf8(e.what()));
        // m_loaded is still false, so unloadPlugin() would skip this clean-up later.
        m_plugin->unload();
        return false;
    }
    // Set before the handle is checked: the plug-in is loaded even when no window is found for it,
    // and unloadPlugin() must still release it.
    m_loaded = true;
    m_form = QWidget::find(static_cast<WId>(handle));
    if (!m_form) {
        showError(this, QStringLiteral("El complemento no devolvió una ventana válida"));
        return false;
    }
    m_form->setParent(centralWidget());
    centralWidget()->layout()->addWidget(m_form);
    setWindowTitle(m_form->windowTitle());
    followCompany();
    // setParent() hides the widget, so it has to be shown explicitly.
    m_form->show();
    return true;
}

void HostWindow::unloadPlugin() {
    if (!m_loaded)
        return;
    // Cleared first, so the destructor after a close does not unload twice, even when the unload
    // threw.
    m_loaded = false;
    if (m_form) {
        // The layout and the pointer let go of the form before the plug-in is unloaded.
        centralWidget()->layout()->removeWidget(m_form);
        m_form = nullptr;
    }
    try {
        m_plugin->unload();
    } catch (const std::exception& e) {
        showError(this, QString::fromUtf8(e.what()));
    }
}

void HostWindow::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    // Resize events also come before the plug-in is loaded and after it is gone.
    if (!m_loaded || !m_form)
        return;
    try {
        const QSize area = centralWidget()->size();
        m_plugin->resize(area.width(), area.height());
    } catch (const std::exception& e) {
        showError(this, QString::fromUtf8(e.what()));
    }
}

void HostWindow::closeEvent(QCloseEvent* event) {
    if (m_loaded && m_form && m_form->property("procesando").toBool()) {
        statusBar()->showMessage(
            QStringLiteral("Esperando que termine la generación en curso para cerrar..."));
        // An ordinary update would wait for the event loop, and unloadPlugin() is called before
        // control returns there.
        statusBar()->repaint();
    }
    unloadPlugin();
    // A std::exception from the unload is only shown as an error; the window closes all the same.
    event->accept();
}
