/*
 * Shows a popup calendar below a flat button and keeps the picked date, readable as text. The
 * button's click and Alt+Down in the linked field both lead to openCalendar. A pick is stored
 * before OnClick is emitted, and the field's text is only read here, so showing the date there is
 * left to the handler.
 */
#include "qsfecha.h"

#include "platform/datepatterns.h"
#include "platform/datetime.h"
#include "qtspanish.h"

#include <QCalendarWidget>
#include <QLineEdit>
#include <QMenu>
#include <QShortcut>
#include <QWidgetAction>

namespace qv {

TQsFecha::TQsFecha(QWidget* parent) : QToolButton(parent) {
    setAutoRaise(true);
    setText(QStringLiteral("..."));
    setToolTip(QStringLiteral("Fecha"));
    setCursor(Qt::PointingHandCursor);
    connect(this, &QToolButton::clicked, this, [this] { openCalendar(); });
}

QString TQsFecha::Fecha() const {
    if (!m_date.isValid())
        return QStringLiteral("Unknown");
    return DateToStr(EncodeDate(m_date.year(), m_date.month(), m_date.day()));
}

void TQsFecha::SetFecha(const QDate& date) {
    m_date = date;
}

void TQsFecha::SetCampoFecha(QLineEdit* field) {
    m_field = field;
    // The keyboard's way to the calendar, as date fields elsewhere open theirs.
    auto* open = new QShortcut(QKeySequence(Qt::ALT | Qt::Key_Down), field);
    // Limits the shortcut to the moment this field has the focus, so several date fields can share
    // a window.
    open->setContext(Qt::WidgetShortcut);
    // Going through click() means a disabled button ignores the key too.
    connect(open, &QShortcut::activated, this, [this] { click(); });
}

void TQsFecha::openCalendar() {
    QMenu popup(this);
    auto* calendar = new QCalendarWidget(&popup);
    calendar->setGridVisible(true);
    calendar->setLocale(SpanishLocale());
    QDate start = m_date;
    TDateTime typed = 0;
    // Typed text wins over m_date; unreadable text leaves start unchanged.
    if (m_field && TryStrToDate(m_field->text(), typed)) {
        uint16_t year = 0, month = 0, day = 0;
        DecodeDate(typed, year, month, day);
        start = QDate(year, month, day);
    }
    if (start.isValid())
        calendar->setSelectedDate(start);
    auto* action = new QWidgetAction(&popup);
    action->setDefaultWidget(calendar);
    popup.addAction(action);
    bool picked = false;
    connect(calendar, &QCalendarWidget::activated, &popup, [&](const QDate& d) {
        m_date = d;
        picked = true;
        popup.close();
    });
    connect(calendar, &QCalendarWidget::clicked, &popup, [&](const QDate& d) {
        m_date = d;
        picked = true;
        popup.close();
    });
    popup.exec(mapToGlobal(QPoint(0, height())));
    // exec() blocks until the popup closes, so handlers run after it is gone.
    if (picked)
        emit OnClick();
}

} // namespace qv
