#include <windows.h>

#include <memory>

#include "app/cli/keep.h"

namespace portwright {
namespace {

// Programs' exceptions apply on Windows without following their sockets, so only the
// gateway's pass repeats; the watch ends with its process.
class WindowsKeepWatchHost final : public KeepWatchHost {
 public:
  bool ListeningChanged() override { return false; }
  bool WaitForStop(std::chrono::milliseconds wait) override {
    ::Sleep(static_cast<DWORD>(wait.count()));
    return false;
  }
};

}  // namespace

std::unique_ptr<KeepWatchHost> CreateKeepWatchHost() {
  return std::make_unique<WindowsKeepWatchHost>();
}

}  // namespace portwright
