#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>

class QTimer;
class QWidget;

/// Drives the process form as a user would, for scripted runs: types the process date and
/// the SAP user, presses "Aceptar", prints the progress the form shows and the text of every
/// message box (which it then closes), and lists the files the run left in the public folder.
class AutoRun final : public QObject {
    Q_OBJECT

  public:
    AutoRun(QWidget* form, QString date, QString sapUser, QString publicFolder,
            QString shotsFolder = {}, bool interactive = false);

    /// Runs the generation; returns 0 when it ended without errors, 1 otherwise.
    int run();

  private:
    void poll();
    void printProgress();
    void printErrorReport();

    QWidget* m_form;
    QString m_date;
    QString m_sapUser;
    QString m_publicFolder;
    QString m_shotsFolder;
    bool m_progressShot = false;
    bool m_interactive = false;
    QTimer* m_timer;
    QString m_lastProgress;
    bool m_errors = false;
    bool m_sawOutcome = false;
    QDateTime m_start;
};
