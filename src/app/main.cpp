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
    const bool window = mode == Mode::kInteractive || mode == Mode::kUsage;
    // The unattended modes drop every result document; what they passed over still shows.
    StreamNotices notices(std::cerr, "portwright: ");
    auto host = CreateHostPlatform(ProgramFolder(), window ? nullptr : &notices);
    if (window) {
      return RunInteractive(argc, argv, mode, host->operations());
    }
    return RunUnattended(mode, host->operations());
  } catch (const std::exception& e) {
    std::cerr << "portwright: " << e.what() << '\n';
    return kExitEscapedFailure;
  }
}
