#pragma once

#include "pluginlibrary.h"

#include <QMainWindow>
#include <memory>

struct HostSession {
    QString protocol = QStringLiteral("DCOM");
    QString alias = QStringLiteral("PELMAR");
    QString server;
    QString user;
    QString password;
    QString company = QStringLiteral("1");
    QString parameters;
    QString version = QStringLiteral("1.0");
    QString date;
};

/// The host's main window: loads the plug-in, embeds its form, passes resizes on, and
/// unloads it when closed. Its status bar names the user, the company the form works on
/// (followed through the form's property "empresa") and the server.
class HostWindow final : public QMainWindow {
    Q_OBJECT

  public:
    HostWindow(std::unique_ptr<PluginLibrary> plugin, HostSession session);
    ~HostWindow() override;

    /// Calls the plug-in's load entry point and embeds the form; false when the plug-in
    /// refused, after showing the error, or with its text in `error` when one is given.
    bool loadPlugin(QString* error = nullptr);
    /// The password of the next load.
    void setPassword(const QString& password) { m_session.password = password; }
    void unloadPlugin();

  protected:
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

  private slots:
    void companyChanged();

  private:
    void followCompany();
    void showSession();

    std::unique_ptr<PluginLibrary> m_plugin;
    HostSession m_session;
    QWidget* m_form = nullptr;
    bool m_loaded = false;
};
