#pragma once

#include <windows.h>

// Not part of windows.h under WIN32_LEAN_AND_MEAN.
#include <objbase.h>
#include <oleauto.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include "core/failure.h"

// The COM plumbing of the Windows backends: reference counts, BSTR and VARIANT ownership,
// UTF-16 at the COM boundary, and HRESULTs turned into Failures.
namespace portwright::com {

// Owns one reference to a COM object and releases it exactly once.
template <class T>
class Ptr {
 public:
  Ptr() = default;
  Ptr(std::nullptr_t) {}
  Ptr(const Ptr& other) : p_(other.p_) {
    if (p_) p_->AddRef();
  }
  Ptr(Ptr&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  Ptr& operator=(Ptr other) noexcept {
    std::swap(p_, other.p_);
    return *this;
  }
  ~Ptr() { Reset(); }

  // Takes over a reference that the caller owns.
  static Ptr Adopt(T* object) {
    Ptr ptr;
    ptr.p_ = object;
    return ptr;
  }
  // Adds a reference of its own.
  static Ptr Share(T* object) {
    if (object) object->AddRef();
    return Adopt(object);
  }

  void Reset() {
    if (T* object = std::exchange(p_, nullptr)) object->Release();
  }
  // For an out parameter that hands over a reference; what was held is released first.
  T** Out() {
    Reset();
    return &p_;
  }
  // For an out parameter typed void**, as QueryInterface and CoCreateInstance take.
  void** OutVoid() { return reinterpret_cast<void**>(Out()); }

  T* Get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  T* p_ = nullptr;
};

// Owns one BSTR and frees it with SysFreeString.
class Bstr {
 public:
  Bstr() = default;
  // A copy of the text, embedded NULs included.
  explicit Bstr(std::wstring_view text);
  static Bstr FromUtf8(std::string_view text);
  Bstr(const Bstr&) = delete;
  Bstr& operator=(const Bstr&) = delete;
  Bstr(Bstr&& other) noexcept : b_(std::exchange(other.b_, nullptr)) {}
  Bstr& operator=(Bstr&& other) noexcept;
  ~Bstr() { SysFreeString(b_); }

  BSTR Get() const { return b_; }
  // For an out parameter; what was held is freed first.
  BSTR* Out();
  // The text by its length prefix; a null BSTR is the empty text.
  std::wstring Wide() const;
  std::string Utf8() const;

 private:
  BSTR b_ = nullptr;
};

// Owns one VARIANT and clears it (releasing an object, freeing a BSTR) when it goes.
class Variant {
 public:
  Variant() { VariantInit(&v_); }
  Variant(const Variant&) = delete;
  Variant& operator=(const Variant&) = delete;
  ~Variant() { VariantClear(&v_); }

  // For an out parameter; what was held is cleared first.
  VARIANT* Out() {
    VariantClear(&v_);
    return &v_;
  }
  const VARIANT& Get() const { return v_; }

 private:
  VARIANT v_;
};

inline VARIANT_BOOL ToVariantBool(bool value) {
  return value ? VARIANT_TRUE : VARIANT_FALSE;
}
// Any non-zero value is true, as automation reads it.
inline bool FromVariantBool(VARIANT_BOOL value) {
  return value != VARIANT_FALSE;
}

// UTF-8 inside the program, UTF-16 at the Windows boundary. Text that is not valid UTF-8 is a
// Failure; UTF-16 that is not valid (a lone surrogate) becomes U+FFFD.
std::wstring Utf8ToWide(std::string_view text);
std::string WideToUtf8(std::wstring_view text);

// The system's text for the HRESULT (FormatMessageW), without the line end; empty when the
// system has none.
std::string SystemMessage(HRESULT hr);
// "0x80070005"
std::string HexCode(HRESULT hr);
// A Failure with the HRESULT's number and "<what> failed: <system text> (0x........)".
Failure FailureOf(HRESULT hr, std::string_view what);
// A Failure with the HRESULT's number and "<what> failed: <reason> (0x........)".
Failure FailureOf(HRESULT hr, std::string_view what, std::string_view reason);

// Throws FailureOf(hr, what) when hr is a failure; returns hr (S_OK, S_FALSE, ...) otherwise.
inline HRESULT Check(HRESULT hr, std::string_view what) {
  if (FAILED(hr)) throw FailureOf(hr, what);
  return hr;
}

// Throws a Failure (E_POINTER) when a call that succeeded handed back no object.
template <class T>
Ptr<T> Present(Ptr<T> object, std::string_view what) {
  if (!object) throw FailureOf(E_POINTER, what, "the call succeeded but returned no object");
  return object;
}

// Makes sure COM is initialised on the calling thread (single-threaded apartment), once per
// thread, until the thread ends. A thread that already chose another apartment keeps it.
void EnterApartment();

}  // namespace portwright::com
