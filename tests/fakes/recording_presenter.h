#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "app/window/message_presenter.h"

namespace portwright::fakes {

// Records every text that would have been shown, without a modal loop.
class RecordingPresenter final : public MessagePresenter {
 public:
  std::vector<std::string> shown;
  void Show(std::string_view text) override { shown.emplace_back(text); }
};

}  // namespace portwright::fakes
