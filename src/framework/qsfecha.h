#pragma once

#include <QDate>
#include <QToolButton>

namespace qv {

/// @brief The date button: a flat button that opens a calendar; the chosen date is then
/// held as text in the short date format, "Unknown" while none was chosen.
class TQsFecha final : public QToolButton {
    Q_OBJECT

  public:
    explicit TQsFecha(QWidget* parent = nullptr);

    /// @brief The chosen date as text, or "Unknown".
    QString Fecha() const;
    /// @brief Chooses a date as if the user had picked it (null clears the choice).
    void SetFecha(const QDate& date);

  signals:
    /// @brief After the user picked a date in the calendar (not when it closes without one).
    void OnClick();

  private:
    void openCalendar();
    QDate m_date;
};

} // namespace qv
