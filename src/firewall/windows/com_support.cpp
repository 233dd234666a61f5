/*
 * Converts text between UTF-8 and UTF-16, owns BSTRs, and turns HRESULTs into Failures with
 * readable text. The parts lean on each other: a failed allocation or conversion throws what
 * FailureOf builds, and FailureOf fetches the system's text through SystemMessage, which converts
 * it with WideToUtf8. EnterApartment keeps one COM initialisation per thread, undone when the
 * thread ends.
 */
#include "firewall/windows/com_support.h"

#include <climits>
#include <cstdio>

namespace portwright::com {
namespace {

BSTR AllocateBstr(std::wstring_view text) {
  if (text.size() > UINT_MAX) throw FailureOf(E_OUTOFMEMORY, "Allocating a BSTR");
  BSTR b = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  if (!b) throw FailureOf(E_OUTOFMEMORY, "Allocating a BSTR");
  return b;
}

std::string FormatSystemMessage(DWORD code) {
  wchar_t* buffer = nullptr;
  // With ALLOCATE_BUFFER the system allocates the text and writes its address into buffer, hence
  // the cast; LocalFree gives it back. IGNORE_INSERTS leaves placeholders such as %1 alone, as no
  // arguments are passed for them.
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  if (length == 0 || !buffer) return {};
  std::wstring text(buffer, length);
  LocalFree(buffer);
  while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ')) {
    text.pop_back();
  }
  return WideToUtf8(text);
}

struct Apartment {
  HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  Apartment() = default;
  Apartment(const Apartment&) = delete;
  Apartment& operator=(const Apartment&) = delete;
  // S_FALSE (already initialised here) counts too: every success is balanced.
  ~Apartment() {
    // A failed CoInitializeEx, RPC_E_CHANGED_MODE included, took no count, so a CoUninitialize
    // here would undo someone else's.
    if (SUCCEEDED(hr)) CoUninitialize();
  }
};

}  // namespace

Bstr::Bstr(std::wstring_view text) : b_(AllocateBstr(text)) {}

Bstr Bstr::FromUtf8(std::string_view text) {
  return Bstr(Utf8ToWide(text));
}

Bstr& Bstr::operator=(Bstr&& other) noexcept {
  if (this != &other) {
    SysFreeString(b_);
    b_ = std::exchange(other.b_, nullptr);
  }
  return *this;
}

BSTR* Bstr::Out() {
  // b_ is null before its address goes out, so a call that fails without writing leaves nothing
  // that the destructor would free twice.
  SysFreeString(std::exchange(b_, nullptr));
  return &b_;
}

std::wstring Bstr::Wide() const {
  return b_ ? std::wstring(b_, SysStringLen(b_)) : std::wstring();
}

std::string Bstr::Utf8() const {
  return b_ ? WideToUtf8(std::wstring_view(b_, SysStringLen(b_))) : std::string();
}

std::wstring Utf8ToWide(std::string_view text) {
  if (text.empty()) return {};
  if (text.size() > INT_MAX) throw FailureOf(E_OUTOFMEMORY, "Converting a text to UTF-16");
  const int in = static_cast<int>(text.size());
  const int length =
      MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), in, nullptr, 0);
  if (length <= 0) {
    throw FailureOf(HRESULT_FROM_WIN32(GetLastError()), "Converting a text to UTF-16");
  }
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), in, wide.data(), length);
  return wide;
}

std::string WideToUtf8(std::wstring_view text) {
  if (text.empty()) return {};
  // One UTF-16 unit takes at most three UTF-8 bytes (a surrogate pair takes four for its two
  // units), so this bound keeps the result's length within int.
  if (text.size() > INT_MAX / 3) throw FailureOf(E_OUTOFMEMORY, "Converting a text to UTF-8");
  const int in = static_cast<int>(text.size());
  const int length = WideCharToMultiByte(CP_UTF8, 0, text.data(), in, nullptr, 0, nullptr, nullptr);
  if (length <= 0) {
    throw FailureOf(HRESULT_FROM_WIN32(GetLastError()), "Converting a text to UTF-8");
  }
  std::string narrow(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), in, narrow.data(), length, nullptr, nullptr);
  return narrow;
}

std::string SystemMessage(HRESULT hr) {
  std::string text = FormatSystemMessage(static_cast<DWORD>(hr));
  // Not every system knows the HRESULT form of a Win32 error; its code alone it does.
  if (text.empty() && HRESULT_FACILITY(hr) == FACILITY_WIN32) {
    // For 0x80070005 the facility is 7 (Win32) and the code 5, so the second lookup asks for 5.
    text = FormatSystemMessage(static_cast<DWORD>(HRESULT_CODE(hr)));
  }
  return text;
}

std::string HexCode(HRESULT hr) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "0x%08lX", static_cast<unsigned long>(hr));
  return buffer;
}

Failure FailureOf(HRESULT hr, std::string_view what) {
  std::string text;
  // Converting the system's text can itself throw a Failure; dropping that one keeps the caller's
  // hr as the error reported, with "unknown error" as its reason.
  try {
    text = SystemMessage(hr);
  } catch (const Failure&) {
  }
  return FailureOf(hr, what, text.empty() ? std::string_view("unknown error") : text);
}

Failure FailureOf(HRESULT hr, std::string_view what, std::string_view reason) {
  std::string description(what);
  description += " failed: ";
  description += reason;
  description += " (";
  description += HexCode(hr);
  description += ")";
  return Failure(static_cast<std::int32_t>(hr), std::move(description));
}

void EnterApartment() {
  // Built on the thread's first call and kept, so a failed start is not retried: later calls on
  // that thread throw the same HRESULT again.
  thread_local Apartment apartment;
  // RPC_E_CHANGED_MODE: the thread is in the multithreaded apartment, where the firewall's
  // objects work as well.
  if (FAILED(apartment.hr) && apartment.hr != RPC_E_CHANGED_MODE) {
    throw FailureOf(apartment.hr, "Starting COM on this thread");
  }
}

}  // namespace portwright::com
