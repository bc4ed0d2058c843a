#include "qsfecha.h"

#include "platform/datepatterns.h"
#include "platform/datetime.h"

#include <QCalendarWidget>
#include <QMenu>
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

void TQsFecha::openCalendar() {
    QMenu popup(this);
    auto* calendar = new QCalendarWidget(&popup);
    calendar->setGridVisible(true);
    if (m_date.isValid())
        calendar->setSelectedDate(m_date);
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
    if (picked)
        emit OnClick();
}

} // namespace qv
