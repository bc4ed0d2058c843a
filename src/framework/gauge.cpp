/*
 * Stores a maximum, a progress and a colour, and paints them as a framed bar with the percentage
 * on top. The setters only store and call update(), so drawing waits for paintEvent, where
 * PercentDone gives both the bar's width and its text.
 */
#include "gauge.h"

#include <QPainter>
#include <algorithm>

namespace qv {

TGauge::TGauge(QWidget* parent) : QWidget(parent) {
    QFont f = font();
    f.setBold(true);
    setFont(f);
}

void TGauge::SetMaxValue(int value) {
    m_maxValue = value;
    update();
}

void TGauge::SetProgress(int value) {
    m_progress = value;
    update();
}

void TGauge::SetForeColor(uint32_t color) {
    m_foreColor = color & 0xFFFFFF;
    update();
}

QColor TGauge::ForeQColor() const {
    return QColor(static_cast<int>(m_foreColor & 0xFF), static_cast<int>((m_foreColor >> 8) & 0xFF),
                  static_cast<int>((m_foreColor >> 16) & 0xFF));
}

int TGauge::PercentDone() const {
    if (m_maxValue <= 0)
        return 0;
    // The product is taken in 64 bits because a progress of 30000000 times 100 would overflow int.
    // Progress 150 of 100 is clamped to 100.
    const long long percent = static_cast<long long>(m_progress) * 100 / m_maxValue;
    return static_cast<int>(std::clamp(percent, 0LL, 100LL));
}

void TGauge::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // drawRect reaches one pixel past the right and bottom of its rectangle, so the frame is
    // shrunk to stay inside the widget.
    const QRect frame = rect().adjusted(0, 0, -1, -1);
    p.fillRect(frame, palette().base());
    const int filled = frame.width() * PercentDone() / 100;
    p.fillRect(QRect(frame.left(), frame.top(), filled, frame.height()), ForeQColor());
    p.setPen(palette().color(QPalette::Mid));
    p.drawRect(frame);
    p.setPen(palette().color(QPalette::Text));
    p.drawText(frame, Qt::AlignCenter, QStringLiteral("%1%").arg(PercentDone()));
}

} // namespace qv
