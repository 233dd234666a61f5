#include <windows.h>

#include <atomic>

#include "app/cli/console_output.h"

namespace portwright {
namespace {

// The code page to put back when the process is interrupted; 0: none. The handler runs on a
// thread of its own that the system starts.
std::atomic<unsigned> restore_on_interrupt{0};

BOOL WINAPI OnControl(DWORD control) {
  return OnConsoleInterrupt(control) ? TRUE : FALSE;
}

class SystemConsole final : public ConsoleCodePage {
 public:
  ~SystemConsole() override {
    if (armed_) ::SetConsoleCtrlHandler(OnControl, FALSE);
  }
  // GetConsoleOutputCP gives 0 when the process has no console (output into a pipe or file
  // from a program started without one).
  unsigned Get() override { return GetConsoleOutputCP(); }
  bool Set(unsigned code_page) override { return SetConsoleOutputCP(code_page) != 0; }
  // Ctrl+C and Ctrl+Break end a console program through ExitProcess, which runs no
  // destructors. Handlers run last-registered first: keep --watch's own, registered later,
  // handles Ctrl+C itself and unwinds, so this one is reached only where the default follows.
  void RestoreWhenInterrupted(unsigned code_page) override {
    restore_on_interrupt = code_page;
    if (code_page != 0 && !armed_) armed_ = ::SetConsoleCtrlHandler(OnControl, TRUE) != 0;
  }

 private:
  bool armed_ = false;
};

}  // namespace

bool OnConsoleInterrupt(unsigned long control) {
  switch (control) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
      if (const unsigned code_page = restore_on_interrupt.exchange(0); code_page != 0) {
        ::SetConsoleOutputCP(code_page);
      }
      break;
    default:
      break;
  }
  return false;
}

std::unique_ptr<ConsoleCodePage> ThisProcessConsole() {
  return std::make_unique<SystemConsole>();
}

}  // namespace portwright
