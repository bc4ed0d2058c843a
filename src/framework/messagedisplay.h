#pragma once

#include <QAbstractButton>
#include <QString>
#include <memory>

namespace qv {

/// @brief Icons of a message box.
enum class MessageIcon { Information, Warning, Error, Question };

/// @brief How the host shows errors and message boxes.
///
/// Everything the plug-in shows goes through the current display, so tests can record
/// messages instead of opening modal dialogs.
class IMessageDisplay {
  public:
    virtual ~IMessageDisplay() = default;
    /// @brief The host's standard error display.
    virtual void ShowError(const QString& message, QWidget* parent) = 0;
    /// @brief A message box with one OK button.
    virtual void MessageBox(const QString& text, const QString& caption, MessageIcon icon,
                            QWidget* parent) = 0;
    /// @brief A question with "Sí" and "No", "No" the default; true for "Sí". A display that
    /// cannot ask answers No.
    virtual bool Confirm(const QString& text, const QString& caption, QWidget* parent) {
        (void)text, (void)caption, (void)parent;
        return false;
    }
};

/// @brief The display in use: dialogs (QMessageBox) unless a test installed another one.
IMessageDisplay& MessageDisplay();

/// @brief Replaces the display; returns the previous one. Pass null to go back to dialogs.
std::shared_ptr<IMessageDisplay> SetMessageDisplay(std::shared_ptr<IMessageDisplay> display);

/// @brief Shows the error of an exception with the standard error display.
void ShowException(const std::exception& e, QWidget* parent);

/// @brief Runs `action` on every click of `button`; what it throws is shown with the standard
/// error display over `parent`. The connection ends with `parent`.
template <typename Action>
void OnClickShowingErrors(QAbstractButton* button, QWidget* parent, Action action) {
    QObject::connect(button, &QAbstractButton::clicked, parent, [parent, action] {
        try {
            action();
        } catch (const std::exception& e) {
            ShowException(e, parent);
        }
    });
}

} // namespace qv
