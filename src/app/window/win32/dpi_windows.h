#pragma once

#include <windows.h>

namespace portwright {

// Per-monitor DPI, where Windows has it (10, version 1607 on). The functions are looked up at
// run time, so the program still starts on older Windows, where every monitor has the system
// DPI and these fall back to it.

// The DPI of the monitor that the window is on.
unsigned DpiOfWindow(HWND window);
// The system DPI: that of windows not yet placed, and of all windows on older Windows.
unsigned SystemDpi();
// AdjustWindowRectEx at the given DPI.
void AdjustFrameForDpi(RECT& rect, DWORD style, DWORD ex_style, unsigned dpi);
// The system's message font (that of message boxes and dialogs) at the given DPI; nullptr
// when there is none.
HFONT CreateMessageFont(unsigned dpi);

}  // namespace portwright
