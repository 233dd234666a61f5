/*
 * Converts the text and the application title from UTF-8 and shows them in a box without an owner
 * window, returning once it is closed.
 */
#include "app/message_box_windows.h"

#include <windows.h>

#include <string>

#include "app/modes.h"
#include "core/utf16_windows.h"

namespace portwright {

void WindowsMessageBox::Show(std::string_view text) {
  const std::wstring body = Utf8ToWide(text);
  const std::wstring title = Utf8ToWide(kApplicationTitle);
  ::MessageBoxW(nullptr, body.c_str(), title.c_str(), MB_OK);
}

}  // namespace portwright
