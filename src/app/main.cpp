#include <exception>
#include <iostream>

#include "app/host_platform.h"
#include "app/interactive.h"
#include "app/modes.h"
#include "app/program_folder.h"

int main(int argc, char** argv) {
  using namespace portwright;
  try {
    const Mode mode = SelectMode(ArgumentText(argc - 1, argv + 1));
    auto host = CreateHostPlatform(ProgramFolder());
    if (mode == Mode::kInteractive || mode == Mode::kUsage) {
      return RunInteractive(argc, argv, mode, host->operations());
    }
    return RunUnattended(mode, host->operations());
  } catch (const std::exception& e) {
    std::cerr << "portwright: " << e.what() << '\n';
    return kExitEscapedFailure;
  }
}
