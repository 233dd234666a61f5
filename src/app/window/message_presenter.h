#pragma once

#include <string_view>

namespace portwright {

// Shows a text to the user as a modal message box titled with the application title, with
// one OK button and no icon, and returns once the user has closed it.
class MessagePresenter {
 public:
  virtual ~MessagePresenter() = default;
  virtual void Show(std::string_view text) = 0;
};

}  // namespace portwright
