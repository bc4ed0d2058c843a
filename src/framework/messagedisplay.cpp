#include "messagedisplay.h"

#include "platform/error.h"

#include <QMessageBox>
#include <QPointer>
#include <QPushButton>

namespace qv {
namespace {

// Boxes live on the heap: a parent destroyed while one is open (the plug-in unloaded
// meanwhile) deletes it with its children, and the call then only returns.
class DialogDisplay final : public IMessageDisplay {
  public:
    void ShowError(const QString& message, QWidget* parent) override {
        // exec() runs a nested event loop in which the parent may delete the box. The QPointer
        // then becomes null, so the delete below does nothing instead of freeing it twice.
        QPointer<QMessageBox> box = new QMessageBox(QMessageBox::Critical, QStringLiteral("Error"),
                                                    message, QMessageBox::Ok, parent);
        box->exec();
        delete box;
    }

    void MessageBox(const QString& text, const QString& caption, MessageIcon icon,
                    QWidget* parent) override {
        QPointer<QMessageBox> box =
            new QMessageBox(toQtIcon(icon), caption, text, QMessageBox::Ok, parent);
        box->exec();
        delete box;
    }

    bool Confirm(const QString& text, const QString& caption, QWidget* parent) override {
        QPointer<QMessageBox> box = new QMessageBox(QMessageBox::Question, caption, text,
                                                    QMessageBox::Yes | QMessageBox::No, parent);
        // Enter answers No, so a question is not accepted by accident.
        box->setDefaultButton(QMessageBox::No);
        box->button(QMessageBox::Yes)->setText(QStringLiteral("Sí"));
        // exec() runs first and the pointer is tested afterwards, so a box destroyed while open
        // counts as No.
        const bool yes = box->exec() == QMessageBox::Yes && box;
        delete box;
        return yes;
    }

  private:
    static QMessageBox::Icon toQtIcon(MessageIcon icon) {
        switch (icon) {
        case MessageIcon::Information:
            return QMessageBox::Information;
        case MessageIcon::Warning:
            return QMessageBox::Warning;
        case MessageIcon::Error:
            return QMessageBox::Critical;
        case MessageIcon::Question:
            return QMessageBox::Question;
        }
        return QMessageBox::NoIcon;
    }
};

std::shared_ptr<IMessageDisplay>& current() {
    // Built on first use, so it is ready even for a caller that runs during static initialisation.
    static std::shared_ptr<IMessageDisplay> display = std::make_shared<DialogDisplay>();
    return display;
}

} // namespace

IMessageDisplay& MessageDisplay() {
    return *current();
}

std::shared_ptr<IMessageDisplay> SetMessageDisplay(std::shared_ptr<IMessageDisplay> display) {
    // The copy keeps the old display alive for the caller. A reference obtained earlier from
    // MessageDisplay() stays valid only while someone still holds that display.
    auto previous = current();
    current() = display ? std::move(display) : std::make_shared<DialogDisplay>();
    return previous;
}

void ShowException(const std::exception& e, QWidget* parent) {
    // The user reads what happened and what to do; the transport's own words go to the log.
    if (!DetailOf(e).isEmpty())
        qWarning("%s", qPrintable(MessageWithDetail(e)));
    MessageDisplay().ShowError(MessageOf(e), parent);
}

} // namespace qv
