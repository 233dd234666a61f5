/*
 * Without a window, prints the usage for kUsage and answers other modes with an error and a
 * failing status.
 */
#include <iostream>

#include "app/interactive.h"

namespace portwright {

int RunInteractive(int, char**, Mode mode, Operations&) {
  if (mode == Mode::kUsage) {
    std::cout << kUsageText << '\n';
    return kExitSuccess;
  }
  std::cerr << "portwright: the window is not available in this build\n";
  return kExitEscapedFailure;
}

}  // namespace portwright
