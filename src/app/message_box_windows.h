#pragma once

#include <string_view>

#include "app/message_presenter.h"

namespace portwright {

// MessageBoxW titled with the application title, one OK button, no icon.
class WindowsMessageBox final : public MessagePresenter {
 public:
  void Show(std::string_view text) override;
};

}  // namespace portwright
