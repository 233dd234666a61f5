#include <iostream>

#include "app/window/interactive.h"
#include "app/window/usage_box.h"

namespace portwright {

// Builds without the window: the usage goes to the terminal, the window is refused.
int RunInteractive(int argc, char** argv, Mode mode, Operations&, CollectedNotices*) {
  if (mode == Mode::kUsage) {
    PrintUsage(std::cout);
    return kExitSuccess;
  }
  if (argc > 1) std::cerr << NotAModeNote(ArgumentText(argc - 1, argv + 1)) << '\n';
  std::cerr << "portwright: the window is not available in this build; use QUERY, CLEAR or "
               "CONFIG\n";
  return kExitEscapedFailure;
}

}  // namespace portwright
