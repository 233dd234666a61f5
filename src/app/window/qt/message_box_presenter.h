#pragma once

#include <QMessageBox>
#include <memory>
#include <string_view>

#include "app/window/message_presenter.h"

class QWidget;

namespace portwright {

// Builds the message box for a text: title "Portwright", the text unchanged as plain text
// (CR LF shown as one line break), one OK button, no icon. A text too tall for the screen
// sits in a scrolling area inside the box, whole.
std::unique_ptr<QMessageBox> BuildMessageBox(std::string_view text, QWidget* parent = nullptr);

// Shows each text in a modal QMessageBox over the active window.
class MessageBoxPresenter final : public MessagePresenter {
 public:
  void Show(std::string_view text) override;
};

}  // namespace portwright
