#include <windows.h>

#include <memory>

#include "app/cli/keep.h"
#include "app/host/watch_host_windows.h"

namespace portwright {
namespace {

// The system calls a console's control handler on a thread of its own and hands it no
// context, so what it shares with the watch is this pair of events, made once per process.
struct ConsoleStop {
  HANDLE requested = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);  // a stop was asked for
  HANDLE ended = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);      // the watch has ended
};

ConsoleStop& Stop() {
  static ConsoleStop stop;
  return stop;
}

// How long closing the console waits for the watch to end its pass; the system ends the
// process 5 seconds after the close regardless.
constexpr DWORD kCloseGrace = 4000;

BOOL WINAPI OnControl(DWORD type) {
  return OnConsoleControl(type) ? TRUE : FALSE;
}

// Programs' exceptions apply on Windows without following their sockets, so only the
// gateway's pass repeats.
class WindowsKeepWatchHost final : public KeepWatchHost {
 public:
  WindowsKeepWatchHost() {
    ::ResetEvent(Stop().requested);
    ::ResetEvent(Stop().ended);
    ::SetConsoleCtrlHandler(OnControl, TRUE);
  }
  ~WindowsKeepWatchHost() override {
    ::SetEvent(Stop().ended);
    ::SetConsoleCtrlHandler(OnControl, FALSE);
  }
  WindowsKeepWatchHost(const WindowsKeepWatchHost&) = delete;
  WindowsKeepWatchHost& operator=(const WindowsKeepWatchHost&) = delete;

  bool ListeningChanged() override { return false; }
  bool WaitForStop(std::chrono::milliseconds wait) override {
    return ::WaitForSingleObject(Stop().requested, static_cast<DWORD>(wait.count())) ==
           WAIT_OBJECT_0;
  }
};

}  // namespace

bool OnConsoleControl(unsigned long type) {
  switch (type) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      ::SetEvent(Stop().requested);
      return true;
    case CTRL_CLOSE_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      // The process ends when this returns: the watch first finishes what it is doing.
      ::SetEvent(Stop().requested);
      ::WaitForSingleObject(Stop().ended, kCloseGrace);
      return true;
    case CTRL_LOGOFF_EVENT:
      // Only a watch that runs apart from the user who logs off (a task of the system) hears
      // this; it goes on.
      return true;
    default:
      return false;
  }
}

std::unique_ptr<KeepWatchHost> CreateKeepWatchHost() {
  return std::make_unique<WindowsKeepWatchHost>();
}

}  // namespace portwright
