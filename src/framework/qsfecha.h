#pragma once

#include <QDate>
#include <QPointer>
#include <QToolButton>

class QLineEdit;

namespace qv {

/// @brief The date button: a flat button that opens a calendar (in Spanish); the chosen date
/// is then held as text in the short date format, "Unknown" while none was chosen.
class TQsFecha final : public QToolButton {
    Q_OBJECT

  public:
    explicit TQsFecha(QWidget* parent = nullptr);

    /// @brief The chosen date as text, or "Unknown".
    QString Fecha() const;
    /// @brief Chooses a date as if the user had picked it (null clears the choice).
    void SetFecha(const QDate& date);
    /// @brief The field whose date, read in the short date format, the calendar opens on;
    /// when it holds none, the calendar opens on the date last chosen, else on today.
    void SetCampoFecha(QLineEdit* field);

  signals:
    /// @brief After the user picked a date in the calendar (not when it closes without one).
    void OnClick();

  private:
    void openCalendar();
    QDate m_date;
    QPointer<QLineEdit> m_field;
};

} // namespace qv
