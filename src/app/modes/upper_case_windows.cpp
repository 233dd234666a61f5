/*
 * Upper-cases by way of UTF-16, changing the wide text in place.
 */
#include "app/modes/upper_case.h"

#include <windows.h>

#include <string>

#include "core/utf16_windows.h"

namespace portwright {

std::string UpperCase(std::string_view utf8) {
  std::wstring wide = Utf8ToWide(utf8);
  // With nothing to convert, the input goes back as it came.
  if (wide.empty()) return std::string(utf8);
  ::CharUpperBuffW(wide.data(), static_cast<DWORD>(wide.size()));
  return WideToUtf8(wide);
}

}  // namespace portwright
