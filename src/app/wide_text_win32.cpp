/*
 * Converts between UTF-8 and UTF-16 and turns Windows error codes into a Failure with readable
 * text. Both conversions call the system twice, first to measure and then to fill.
 */
#include "app/wide_text_win32.h"

#include <windows.h>

#include <climits>

namespace portwright {

std::wstring Widen(std::string_view utf8) {
  // The system call rejects a length of zero, so empty text returns early. Lengths are passed as
  // int, hence the limit below.
  if (utf8.empty()) return {};
  if (utf8.size() > static_cast<std::size_t>(INT_MAX)) throw std::length_error("text too long");
  const int size = static_cast<int>(utf8.size());
  // With an explicit size no terminator is counted: the two bytes of "é" give a length of 1.
  const int length = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, wide.data(), length);
  return wide;
}

std::string Narrow(std::wstring_view utf16) {
  if (utf16.empty()) return {};
  if (utf16.size() > static_cast<std::size_t>(INT_MAX)) throw std::length_error("text too long");
  const int size = static_cast<int>(utf16.size());
  const int length =
      WideCharToMultiByte(CP_UTF8, 0, utf16.data(), size, nullptr, 0, nullptr, nullptr);
  std::string narrow(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, utf16.data(), size, narrow.data(), length, nullptr, nullptr);
  return narrow;
}

Failure FailureFromWin32(unsigned long code, std::string_view what) {
  wchar_t* buffer = nullptr;
  // With ALLOCATE_BUFFER the system stores its own allocation in buffer, which LocalFree must
  // release. IGNORE_INSERTS leaves placeholders such as %1 unexpanded, as no arguments are given.
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring text = length > 0 ? std::wstring(buffer, length) : std::wstring();
  if (buffer != nullptr) LocalFree(buffer);
  // System messages usually end in a line break.
  while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ')) {
    text.pop_back();
  }
  std::string description(what);
  description += ": ";
  // Without a system text the number stands in, as in "what: system error 5".
  description += text.empty() ? "system error " + std::to_string(code) : Narrow(text);
  // The code is kept as an HRESULT: 5 becomes 0x80070005.
  return Failure(static_cast<std::int32_t>(HRESULT_FROM_WIN32(code)), std::move(description));
}

}  // namespace portwright
