// For scripts that look at a window from outside (scripts/screenshot-windows):
//   window_probe_windows wait CLASS   waits up to 30 s for a visible top-level window of the
//                                   class, then prints its rectangle as WxH+X+Y
//   window_probe_windows close CLASS  asks every such window to close and waits up to 10 s
//                                   until they are gone
// Exits 1 when there is no such window, or it stays.
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "window_probe.h"

namespace {

HWND FindVisible(const std::wstring& window_class) {
  const HWND window = FindWindowW(window_class.c_str(), nullptr);
  return window != nullptr && IsWindowVisible(window) ? window : nullptr;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  using namespace std::chrono_literals;
  if (argc != 3) {
    std::fputs("usage: window_probe_windows wait|close CLASS\n", stderr);
    return 2;
  }
  const std::wstring command = argv[1];
  const std::wstring window_class = argv[2];
  HWND window = nullptr;
  if (command == L"wait") {
    if (!portwright::probe::WaitUntil([&] { return (window = FindVisible(window_class)); }, 30s)) {
      return 1;
    }
    // Painted before it is looked at.
    RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
    RECT rect;
    GetWindowRect(window, &rect);
    std::printf("%ldx%ld+%ld+%ld\n", rect.right - rect.left, rect.bottom - rect.top, rect.left,
                rect.top);
    return 0;
  }
  if (command == L"close") {
    if (FindWindowW(window_class.c_str(), nullptr) == nullptr) return 1;
    return portwright::probe::WaitUntil(
               [&] {
                 window = FindWindowW(window_class.c_str(), nullptr);
                 if (window != nullptr) PostMessageW(window, WM_CLOSE, 0, 0);
                 return window == nullptr;
               },
               10s)
               ? 0
               : 1;
  }
  std::fputs("usage: window_probe_windows wait|close CLASS\n", stderr);
  return 2;
}
