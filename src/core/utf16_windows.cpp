/*
 * Converts text at the Windows API boundary and turns Win32 error codes into Failures. Both
 * conversions call the API twice, first to learn the length and then to fill a string of exactly
 * that length; FailureFromWin32 relies on WideToUtf8 for the system's message.
 */
#include "core/utf16_windows.h"

#include <windows.h>

#include <cstdint>

namespace portwright {

std::wstring Utf8ToWide(std::string_view utf8) {
  // The API rejects a source length of zero, so empty text has to return before the call.
  if (utf8.empty()) return {};
  const int size = static_cast<int>(utf8.size());
  const int needed = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(needed), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, wide.data(), needed);
  return wide;
}

std::string WideToUtf8(std::wstring_view wide) {
  if (wide.empty()) return {};
  const int size = static_cast<int>(wide.size());
  const int needed =
      ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<std::size_t>(needed), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, utf8.data(), needed, nullptr, nullptr);
  return utf8;
}

Failure FailureFromWin32(unsigned long code, std::string_view what) {
  std::int32_t number = static_cast<std::int32_t>(HRESULT_FROM_WIN32(code));
  // These codes get the shared error numbers; another code keeps its HRESULT, so 32 becomes
  // 0x80070020.
  if (code == ERROR_ACCESS_DENIED || code == ERROR_WRITE_PROTECT) {
    number = error::kAccessDenied;
  } else if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) {
    number = error::kNotFound;
  }
  wchar_t* text = nullptr;
  const DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string reason;
  if (length > 0 && text != nullptr) {
    reason = WideToUtf8(std::wstring_view(text, length));
    // System messages usually end in a full stop and a line break: "Access is denied.\r\n" becomes
    // "Access is denied".
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r' ||
                               reason.back() == ' ' || reason.back() == '.')) {
      reason.pop_back();
    }
  }
  if (text != nullptr) ::LocalFree(text);
  if (reason.empty()) reason = "system error " + std::to_string(code);
  return Failure(number, std::string(what) + ": " + reason);
}

}  // namespace portwright
