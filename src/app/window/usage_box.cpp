#include "app/window/usage_box.h"

#include <ostream>
#include <string>

#include "app/modes/modes.h"

namespace portwright {

int ShowUsage(MessagePresenter& presenter) {
  presenter.Show(kUsageText);
  return kExitSuccess;
}

void PrintUsage(std::ostream& out) {
  std::string text(kUsageText);
  // A terminal wants its own line ends, not the box's CR LF.
  for (std::size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at)) {
    text.erase(at, 1);
  }
  out << text << '\n';
}

}  // namespace portwright
