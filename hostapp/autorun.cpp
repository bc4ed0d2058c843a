#include "autorun.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QTimer>
#include <cstdio>

namespace {

void print(const QString& text) {
    std::fputs(text.toUtf8().constData(), stdout);
    std::fflush(stdout);
}

template <typename T> T* child(QWidget* form, const char* name) {
    return form->findChild<T*>(QString::fromLatin1(name));
}

} // namespace

AutoRun::AutoRun(QWidget* form, QString date, QString sapUser, QString publicFolder,
                 QString shotsFolder, bool interactive)
    : m_form(form), m_date(std::move(date)), m_sapUser(std::move(sapUser)),
      m_publicFolder(std::move(publicFolder)), m_shotsFolder(std::move(shotsFolder)),
      m_interactive(interactive), m_timer(new QTimer(this)) {
    m_timer->setInterval(200);
    connect(m_timer, &QTimer::timeout, this, [this] { poll(); });
}

void AutoRun::printProgress() {
    auto* count = child<QLabel>(m_form, "LblItemActual");
    auto* employee = child<QLabel>(m_form, "LblNomEmpl");
    if (!count)
        return;
    const QString text = count->text();
    if (text == m_lastProgress)
        return;
    m_lastProgress = text;
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral("^(\\d+) de (\\d+)$")).match(text.trimmed());
    const long done = m.hasMatch() ? m.captured(1).toLong() : 0;
    const long total = m.hasMatch() ? m.captured(2).toLong() : 0;
    const int width = 40;
    const int filled =
        total > 0 ? static_cast<int>(std::min<long>(width, done * width / total)) : 0;
    print(QStringLiteral("\r[%1%2] %3 %4")
              .arg(QString(filled, QLatin1Char('#')), QString(width - filled, QLatin1Char('.')),
                   text, employee ? employee->text() : QString()));
}

void AutoRun::poll() {
    printProgress();
    auto* progressPage = child<QWidget>(m_form, "TbsProgreso");
    if (!m_shotsFolder.isEmpty() && !m_progressShot && progressPage && progressPage->isVisible()) {
        m_progressShot = true;
        m_form->window()->grab().save(m_shotsFolder + QStringLiteral("/progreso.png"));
    }
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box || box->property("qvSeen").toBool())
        return;
    box->setProperty("qvSeen", true);
    const bool error = box->icon() == QMessageBox::Critical;
    m_errors = m_errors || error;
    m_sawOutcome = true;
    QString text = box->text();
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    if (!m_shotsFolder.isEmpty())
        box->grab().save(m_shotsFolder + QStringLiteral("/mensaje.png"));
    print(QStringLiteral("\n%1: %2\n")
              .arg(error ? QStringLiteral("ERROR") : QStringLiteral("OK"), text));
    if (!m_interactive)
        box->accept(); // a person reads it and presses OK
}

// Without a display the report's preview helps nobody: its lines are printed instead.
void AutoRun::printErrorReport() {
    QString text;
    if (!QMetaObject::invokeMethod(m_form, "TextoErrores", Qt::DirectConnection,
                                   Q_RETURN_ARG(QString, text)))
        return;
    print(QStringLiteral("\nErrores de la corrida (lo que muestra \"Errores\"):\n"));
    for (const QString& line : text.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        print(QStringLiteral("  %1\n").arg(line));
}

int AutoRun::run() {
    auto* date = child<QLineEdit>(m_form, "EdtFecProc");
    auto* user = child<QLineEdit>(m_form, "EdtUsuario");
    auto* accept = child<QPushButton>(m_form, "BitBtnAcepta");
    if (!date || !user || !accept) {
        print(QStringLiteral("The form has no process date, SAP user or Accept button.\n"));
        return 2;
    }
    date->setText(m_date);
    user->setText(m_sapUser);
    m_start = QDateTime::currentDateTime().addSecs(-1);
    print(QStringLiteral("Generating the SAP interface for %1 (SAP user %2)...\n")
              .arg(m_date, m_sapUser));
    m_timer->start();
    accept->click(); // returns when the run has ended (the form pumps events meanwhile)
    m_timer->stop();
    printProgress();
    if (!m_sawOutcome)
        m_errors = true;
    if (!m_publicFolder.isEmpty()) {
        print(QStringLiteral("\nFiles in the public folder %1:\n").arg(m_publicFolder));
        const QFileInfoList files = QDir(m_publicFolder).entryInfoList(QDir::Files, QDir::Name);
        for (const QFileInfo& f : files) {
            if (f.lastModified() >= m_start)
                print(QStringLiteral("  %1 (%2 bytes)\n").arg(f.absoluteFilePath()).arg(f.size()));
        }
    }
    auto* errors = child<QPushButton>(m_form, "btnErrores");
    const bool withErrors = m_errors || (errors && errors->isEnabled());
    if (withErrors && errors && errors->isEnabled())
        printErrorReport();
    return withErrors ? 1 : 0;
}
