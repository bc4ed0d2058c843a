#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>

class QMessageBox;
class QTimer;
class QWidget;

/// What a scripted run does beyond typing the date and the SAP user.
struct AutoRunOptions {
    QString publicFolder;     ///< whose new files are listed at the end
    QString shotsFolder;      ///< where pictures of the progress, the messages and the result go
    bool interactive = false; ///< messages and questions stay for a person to answer
    bool checkOnly = false;   ///< "Validar" instead of "Aceptar": nothing is written
    bool rerun = false;       ///< a company and date delivered before is generated again
};

/// Drives the process form as a user would, for scripted runs: types the process date and
/// the SAP user, presses "Aceptar" (or "Validar"), prints the progress the form shows, the
/// text of every message box (which it then closes), the question of a date delivered
/// before with the answer it gives (each box as soon as it shows), the result panel, and lists the
/// files the run left in the public folder.
class AutoRun final : public QObject {
    Q_OBJECT

  public:
    AutoRun(QWidget* form, QString date, QString sapUser, AutoRunOptions options = {});

    /// Runs the generation; returns 0 when it ended without errors, 1 otherwise, 3 when the
    /// date was delivered before and the run was not to repeat it (nothing was generated).
    int run();

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void poll();
    void handle(QMessageBox* box);
    void answer(QMessageBox* question);
    void printProgress();
    void printErrorReport();
    void printResult();

    QWidget* m_form;
    QString m_date;
    QString m_sapUser;
    AutoRunOptions m_options;
    bool m_progressShot = false;
    bool m_declined = false;
    QTimer* m_timer;
    QString m_lastProgress;
    bool m_errors = false;
    bool m_sawOutcome = false;
    QDateTime m_start;
};
