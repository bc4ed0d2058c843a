#pragma once

#include "framework/messagedisplay.h"

#include <QList>
#include <QStringList>
#include <functional>

namespace qv::test {

/// @brief A message display that shows nothing and keeps what it was given: errors, message
/// boxes (with caption and icon) and questions, which it answers with `answer`.
class RecordingDisplay final : public IMessageDisplay {
  public:
    void ShowError(const QString& message, QWidget*) override { errors << message; }
    void MessageBox(const QString& text, const QString& caption, MessageIcon icon,
                    QWidget*) override {
        boxes << text;
        captions << caption;
        icons << icon;
    }
    bool Confirm(const QString& text, const QString&, QWidget*) override {
        questions << text;
        if (whileAsked)
            whileAsked();
        return answer;
    }

    QStringList errors, boxes, captions, questions;
    QList<MessageIcon> icons;
    bool answer = false;
    std::function<void()> whileAsked; ///< runs while the question is open
};

} // namespace qv::test
