#include <iostream>

#include "app/window/interactive.h"
#include "app/window/usage_box.h"

namespace portwright {

// Builds without the window: the usage goes to the terminal, the window is refused.
int RunInteractive(int, char**, Mode mode, Operations&, CollectedNotices*) {
  if (mode == Mode::kUsage) {
    PrintUsage(std::cout);
    return kExitSuccess;
  }
  std::cerr << "portwright: the window is not available in this build; use QUERY, CLEAR or "
               "CONFIG\n";
  return kExitEscapedFailure;
}

}  // namespace portwright
