// The program's start-up over fake operations: the window and the usage box as the program
// shows them, with buttons that never reach a firewall or a network.
#include <windows.h>

#include "app/modes/modes.h"
#include "app/window/interactive.h"
#include "fakes/fake_operations.h"

int main(int argc, char** argv) {
  using namespace portwright;
  fakes::FakeOperations operations;
  const Mode mode = SelectMode(ArgumentText(argc - 1, argv + 1));
  if (mode == Mode::kInteractive || mode == Mode::kUsage) {
    return RunInteractive(argc, argv, mode, operations);
  }
  return RunUnattended(mode, operations);
}
