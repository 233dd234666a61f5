#pragma once

#include <windows.h>

#include <chrono>
#include <string>
#include <vector>

// What the Windows window tests read from windows, through the Win32 API only, as another
// program would.
namespace portwright::probe {

// Asks the window itself, so that it works for controls of other processes too (whose text
// GetWindowText does not read).
inline std::wstring WindowText(HWND window) {
  const LRESULT length = SendMessageW(window, WM_GETTEXTLENGTH, 0, 0);
  std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
  text.resize(
      static_cast<std::size_t>(SendMessageW(window, WM_GETTEXT, static_cast<WPARAM>(text.size()),
                                            reinterpret_cast<LPARAM>(text.data()))));
  return text;
}

inline std::wstring ClassName(HWND window) {
  wchar_t name[256] = {};
  GetClassNameW(window, name, 256);
  return name;
}

// The window's rectangle in its parent's client coordinates.
inline RECT RectInParent(HWND window) {
  RECT rect;
  GetWindowRect(window, &rect);
  MapWindowPoints(nullptr, GetParent(window), reinterpret_cast<POINT*>(&rect), 2);
  return rect;
}

inline std::vector<HWND> VisibleChildren(HWND parent) {
  std::vector<HWND> children;
  for (HWND child = GetWindow(parent, GW_CHILD); child != nullptr;
       child = GetWindow(child, GW_HWNDNEXT)) {
    if (IsWindowVisible(child)) children.push_back(child);
  }
  return children;
}

// The top-level windows of a process, visible or not.
inline std::vector<HWND> TopLevelWindowsOf(DWORD process_id) {
  struct Search {
    DWORD process_id;
    std::vector<HWND> found;
  } search{process_id, {}};
  EnumWindows(
      [](HWND window, LPARAM context) -> BOOL {
        auto* s = reinterpret_cast<Search*>(context);
        DWORD owner = 0;
        GetWindowThreadProcessId(window, &owner);
        if (owner == s->process_id) s->found.push_back(window);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

// Handles the messages that are waiting for this thread's windows.
inline void Pump() {
  MSG message;
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
}

// Polls `condition` until it holds or `deadline` has passed; true when it held. Keeps this
// thread's windows answering meanwhile.
template <typename Condition>
bool WaitUntil(Condition condition, std::chrono::milliseconds deadline) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  while (true) {
    if (condition()) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    Pump();
    Sleep(20);
  }
}

// What a message box of ours shows: its title, its visible buttons' captions, whether it has
// an icon, its text (from the static text, or from the scrolling edit), and the edit's style.
struct SeenBox {
  HWND window = nullptr;
  std::wstring title;
  std::vector<std::wstring> buttons;
  bool icon = false;
  std::wstring text;
  bool scrolls = false;
  LONG_PTR edit_style = 0;
};

inline SeenBox Inspect(HWND box) {
  SeenBox seen;
  seen.window = box;
  seen.title = WindowText(box);
  for (const HWND child : VisibleChildren(box)) {
    const std::wstring kind = ClassName(child);
    const LONG_PTR style = GetWindowLongPtrW(child, GWL_STYLE);
    if (_wcsicmp(kind.c_str(), L"Button") == 0) {
      seen.buttons.push_back(WindowText(child));
    } else if (_wcsicmp(kind.c_str(), L"Static") == 0) {
      if ((style & SS_TYPEMASK) == SS_ICON) {
        // A box without an icon may keep an empty icon control.
        seen.icon = seen.icon || SendMessageW(child, STM_GETICON, 0, 0) != 0;
      } else if (!WindowText(child).empty()) {
        seen.text = WindowText(child);
      }
    } else if (_wcsicmp(kind.c_str(), L"Edit") == 0) {
      seen.scrolls = true;
      seen.edit_style = style;
      seen.text = WindowText(child);
    }
  }
  return seen;
}

// Clicks the box's OK button as a user would, from any thread or process.
inline bool ClickOk(HWND box) {
  for (const HWND child : VisibleChildren(box)) {
    if (_wcsicmp(ClassName(child).c_str(), L"Button") == 0 && WindowText(child) == L"OK") {
      return PostMessageW(child, BM_CLICK, 0, 0) != 0;
    }
  }
  return false;
}

}  // namespace portwright::probe
