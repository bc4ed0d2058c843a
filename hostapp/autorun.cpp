/*
 * Types the date and the SAP user into the form, clicks its button and reports on standard output
 * what follows. While run() waits, message boxes arrive by two routes: the event filter, which
 * queues a call when a box shows, and a 200 ms timer, which also prints the progress. Both end in
 * handle(), which deals with a box once and passes questions on to answer(). These leave their
 * findings in m_errors, m_sawOutcome and m_declined, from which run() works out its exit code once
 * the form has finished.
 */
#include "autorun.h"

#include "errordisplay.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QTimer>
#include <cstdio>

namespace {

void print(const QString& text) {
    std::fputs(text.toUtf8().constData(), stdout);
    // A progress line ends without a newline, so a buffered stdout would hold it back without this
    // flush.
    std::fflush(stdout);
}

// Gives null both for a missing name and for a widget of another type, so callers test the result.
template <typename T> T* child(QWidget* form, const char* name) {
    return form->findChild<T*>(QString::fromLatin1(name));
}

} // namespace

AutoRun::AutoRun(QWidget* form, QString date, QString sapUser, AutoRunOptions options)
    : m_form(form), m_date(std::move(date)), m_sapUser(std::move(sapUser)),
      m_options(std::move(options)), m_timer(new QTimer(this)) {
    m_timer->setInterval(200);
    connect(m_timer, &QTimer::timeout, this, [this] { poll(); });
}

// A box is answered as soon as it shows, once its own loop runs (a box closed inside its
// show would leave that loop waiting).
bool AutoRun::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Show) {
        if (auto* box = qobject_cast<QMessageBox*>(watched)) {
            // The box can be destroyed before the queued call is delivered; the QPointer is null
            // by then, and handle() ignores null.
            QMetaObject::invokeMethod(
                this, [this, shown = QPointer<QMessageBox>(box)] { handle(shown.data()); },
                Qt::QueuedConnection);
        }
    }
    return QObject::eventFilter(watched, event);
}

// Redraws a single console line: the carriage return goes back to its start, so the new text
// overwrites the last one. An unchanged count prints nothing.
void AutoRun::printProgress() {
    auto* count = child<QLabel>(m_form, "LblItemActual");
    auto* employee = child<QLabel>(m_form, "LblNomEmpl");
    if (!count)
        return;
    const QString text = count->text();
    if (text == m_lastProgress)
        return;
    m_lastProgress = text;
    // A text of another form leaves both numbers at 0: the bar stays empty, but the text itself is
    // still printed.
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral("^(\\d+) de (\\d+)$")).match(text.trimmed());
    const long done = m.hasMatch() ? m.captured(1).toLong() : 0;
    const long total = m.hasMatch() ? m.captured(2).toLong() : 0;
    const int width = 40;
    // "30 de 120" fills 30 * 40 / 120 = 10 of the 40 places. A total of 0 skips the division, and
    // a count beyond the total is capped at 40, so the dotted part cannot get a negative length.
    const int filled =
        total > 0 ? static_cast<int>(std::min<long>(width, done * width / total)) : 0;
    print(QStringLiteral("\r[%1%2] %3 %4")
              .arg(QString(filled, QLatin1Char('#')), QString(width - filled, QLatin1Char('.')),
                   text, employee ? employee->text() : QString()));
}

void AutoRun::poll() {
    printProgress();
    auto* progressPage = child<QWidget>(m_form, "TbsProgreso");
    // The first poll that finds the page visible takes the picture; the flag keeps later polls
    // from overwriting it.
    if (!m_options.shotsFolder.isEmpty() && !m_progressShot && progressPage &&
        progressPage->isVisible()) {
        m_progressShot = true;
        m_form->window()->grab().save(m_options.shotsFolder + QStringLiteral("/progreso.png"));
    }
    // Also picks up a modal box the filter has not handed over; the cast gives null when the
    // active widget is something else or there is none.
    handle(qobject_cast<QMessageBox*>(QApplication::activeModalWidget()));
}

void AutoRun::handle(QMessageBox* box) {
    // The filter and the timer can both bring the same box, so a property on the box itself marks
    // it as handled. In an interactive run it stays open over many polls, and the mark keeps its
    // text from being printed at each of them.
    if (!box || !box->isVisible() || box->property("qvSeen").toBool())
        return;
    box->setProperty("qvSeen", true);
    if (box->icon() == QMessageBox::Question)
        return answer(box);
    const bool error = box->icon() == QMessageBox::Critical;
    // An error stays recorded even when a later box is only informative.
    m_errors = m_errors || error;
    m_sawOutcome = true;
    QString text = box->text();
    // A bare carriage return would send the console back to the start of the line and overwrite
    // what was printed.
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    if (!m_options.shotsFolder.isEmpty())
        box->grab().save(m_options.shotsFolder + QStringLiteral("/mensaje.png"));
    print(QStringLiteral("\n%1: %2\n")
              .arg(error ? QStringLiteral("ERROR") : QStringLiteral("OK"), text));
    if (!m_options.interactive)
        box->accept(); // a person reads it and presses OK
}

// The question of a date delivered before gets the answer the script asked for; any other
// question its default, No. A person answers them when the run is interactive.
void AutoRun::answer(QMessageBox* question) {
    if (!m_options.shotsFolder.isEmpty()) {
        // The screen shows the question over the form; without one, the question alone.
        QPixmap shot;
        if (QScreen* screen = QGuiApplication::primaryScreen(); screen && !NoDisplay())
            shot = screen->grabWindow(0);
        // Covers a screen grab that came back empty as well as a run without a display.
        if (shot.isNull())
            shot = question->grab();
        shot.save(m_options.shotsFolder + QStringLiteral("/pregunta.png"));
    }
    print(QStringLiteral("\nPREGUNTA: %1\n").arg(question->text()));
    if (m_options.interactive)
        return;
    // The question is known only by this wording: with another text it would be answered No and
    // the run would not count as declined.
    const bool rerun = question->text().contains(QStringLiteral("¿Desea generarla de nuevo?"));
    const bool yes = rerun && m_options.rerun;
    // Set anew by each question answered here, so the last one decides. In an interactive run it
    // stays false, whatever the person chooses.
    m_declined = rerun && !yes;
    print(yes ? QStringLiteral("Respuesta: Sí\n")
              : QStringLiteral("Respuesta: No (--rerun la genera de nuevo)\n"));
    if (QAbstractButton* button = question->button(yes ? QMessageBox::Yes : QMessageBox::No))
        button->click();
    else
        question->reject();
}

// The result panel, as text, and its picture.
void AutoRun::printResult() {
    QString text;
    // The form's method is called by name, as its class is not known here. The direct connection
    // fills the text before the call returns; a form without the method gives false and nothing is
    // printed.
    if (!QMetaObject::invokeMethod(m_form, "TextoResultado", Qt::DirectConnection,
                                   Q_RETURN_ARG(QString, text)) ||
        text.isEmpty())
        return;
    print(QStringLiteral("\n"));
    for (const QString& line : text.split(QLatin1Char('\n')))
        print(QStringLiteral("  %1\n").arg(line));
    if (!m_options.shotsFolder.isEmpty())
        m_form->window()->grab().save(m_options.shotsFolder + QStringLiteral("/resultado.png"));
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
    auto* accept = child<QPushButton>(m_form, m_options.checkOnly ? "btnValidar" : "BitBtnAcepta");
    if (!date || !user || !accept) {
        print(
            QStringLiteral("La forma no tiene fecha de proceso, usuario SAP o botón %1.\n")
                .arg(m_options.checkOnly ? QStringLiteral("Validar") : QStringLiteral("Aceptar")));
        // Code 2 means that a field or the button was not found; nothing has been typed or clicked
        // yet.
        return 2;
    }
    date->setText(m_date);
    user->setText(m_sapUser);
    // One second of slack for file systems that store coarse times: a start at 10:00:00.700
    // becomes 09:59:59.700, so a file stamped 10:00:00 still counts as new.
    m_start = QDateTime::currentDateTime().addSecs(-1);
    print((m_options.checkOnly
               ? QStringLiteral("Validando la interfaz SAP del %1 (usuario SAP %2), sin escribir "
                                "ningún archivo...\n")
               : QStringLiteral("Generando la interfaz SAP del %1 (usuario SAP %2)...\n"))
              .arg(m_date, m_sapUser));
    // The timer and the filter must be in place before the click, because questions open inside
    // click() and hold it until they are answered.
    m_timer->start();
    qApp->installEventFilter(this);
    accept->click(); // the questions come and go inside; a run then goes on after it
    // Waits only while the form says it is working. If the run ended inside click(), its signal
    // has already passed and this loop would never quit.
    if (m_form->property("procesando").toBool()) {
        QEventLoop ended;
        connect(m_form, SIGNAL(CorridaTerminada()), &ended, SLOT(quit()));
        ended.exec();
    }
    m_timer->stop();
    qApp->removeEventFilter(this);
    // Tested before the check for an outcome, since a declined run may show no message and would
    // otherwise count as an error.
    if (m_declined) {
        print(QStringLiteral("\nNo se generó nada: el %1 ya se había entregado.\n").arg(m_date));
        return 3;
    }
    // The count may have changed after the last tick of the timer.
    printProgress();
    // Questions do not count as an outcome: a run that showed no other message box is taken as
    // failed.
    if (!m_sawOutcome)
        m_errors = true;
    printResult();
    if (!m_options.publicFolder.isEmpty()) {
        print(QStringLiteral("\nArchivos en la carpeta pública %1:\n").arg(m_options.publicFolder));
        const QFileInfoList files =
            QDir(m_options.publicFolder).entryInfoList(QDir::Files, QDir::Name);
        for (const QFileInfo& f : files) {
            if (f.lastModified() >= m_start)
                print(QStringLiteral("  %1 (%2 bytes)\n").arg(f.absoluteFilePath()).arg(f.size()));
        }
    }
    auto* errors = child<QPushButton>(m_form, "btnErrores");
    // An enabled btnErrores makes the result 1 even without a critical box. A critical box alone
    // also gives 1, but then no report is printed.
    const bool withErrors = m_errors || (errors && errors->isEnabled());
    if (withErrors && errors && errors->isEnabled())
        printErrorReport();
    return withErrors ? 1 : 0;
}
