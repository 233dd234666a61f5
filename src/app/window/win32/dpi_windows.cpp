/*
 * Finds DPI values and sizes window frames and the message font for them. The per-DPI functions of
 * user32 are looked up at run time, so the program does not need them in order to start, and each
 * has a fallback. A lookup's result, null included, stays in a function-local static and is not
 * repeated.
 */
#include "app/window/win32/dpi_windows.h"

namespace portwright {
namespace {

// A function of user32, or nullptr where this Windows lacks it. Through void(*)(), the one
// function type that GCC lets any other become.
template <typename Function>
Function* User32Function(const char* name) {
  const HMODULE user32 = GetModuleHandleW(L"user32.dll");
  if (user32 == nullptr) return nullptr;
  return reinterpret_cast<Function*>(reinterpret_cast<void (*)()>(GetProcAddress(user32, name)));
}

using GetDpiForWindowFunction = UINT WINAPI(HWND);
using GetDpiForSystemFunction = UINT WINAPI();
using AdjustWindowRectExForDpiFunction = BOOL WINAPI(RECT*, DWORD, BOOL, DWORD, UINT);
using SystemParametersInfoForDpiFunction = BOOL WINAPI(UINT, UINT, void*, UINT, UINT);

}  // namespace

unsigned SystemDpi() {
  static auto* const get = User32Function<GetDpiForSystemFunction>("GetDpiForSystem");
  if (get != nullptr) return get();
  // Uses the screen's vertical pixels per inch, or the default of 96 when that cannot be read.
  const HDC screen = GetDC(nullptr);
  const int dpi = screen != nullptr ? GetDeviceCaps(screen, LOGPIXELSY) : 0;
  if (screen != nullptr) ReleaseDC(nullptr, screen);
  return dpi > 0 ? static_cast<unsigned>(dpi) : USER_DEFAULT_SCREEN_DPI;
}

unsigned DpiOfWindow(HWND window) {
  static auto* const get = User32Function<GetDpiForWindowFunction>("GetDpiForWindow");
  const unsigned dpi = get != nullptr && window != nullptr ? get(window) : 0;
  return dpi != 0 ? dpi : SystemDpi();
}

// The rect comes in as the wanted client area and leaves as the whole window's, with no menu
// counted. The fallback call takes no account of dpi.
void AdjustFrameForDpi(RECT& rect, DWORD style, DWORD ex_style, unsigned dpi) {
  static auto* const adjust =
      User32Function<AdjustWindowRectExForDpiFunction>("AdjustWindowRectExForDpi");
  if (adjust != nullptr && adjust(&rect, style, FALSE, ex_style, dpi)) return;
  AdjustWindowRectEx(&rect, style, FALSE, ex_style);
}

// The caller owns the font and frees it with DeleteObject; null means the metrics could not be
// read or the font not made. In the fallback, a height of -12 at a system DPI of 96 becomes -18
// for 144.
HFONT CreateMessageFont(unsigned dpi) {
  static auto* const read =
      User32Function<SystemParametersInfoForDpiFunction>("SystemParametersInfoForDpi");
  NONCLIENTMETRICSW metrics{};
  metrics.cbSize = sizeof metrics;
  if (read != nullptr && read(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0, dpi)) {
    return CreateFontIndirectW(&metrics.lfMessageFont);
  }
  if (!SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0)) {
    return nullptr;
  }
  // The system's metrics are at the system DPI.
  metrics.lfMessageFont.lfHeight =
      MulDiv(metrics.lfMessageFont.lfHeight, static_cast<int>(dpi), static_cast<int>(SystemDpi()));
  return CreateFontIndirectW(&metrics.lfMessageFont);
}

}  // namespace portwright
