#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace portwright {

// The one failure type of the program: a signed 32-bit number and a description that says
// what failed and why. Platform objects and the document component throw it; the operations
// catch it where their rules say.
class Failure : public std::runtime_error {
 public:
  Failure(std::int32_t number, std::string description)
      : std::runtime_error(description), number_(number), description_(std::move(description)) {}

  std::int32_t number() const noexcept { return number_; }
  const std::string& description() const noexcept { return description_; }

 private:
  std::int32_t number_;
  std::string description_;
};

// Failure numbers, after the Windows HRESULT convention where one exists.
namespace error {
inline constexpr std::int32_t kAccessDenied = -2147024891;     // E_ACCESSDENIED
inline constexpr std::int32_t kInvalidArgument = -2147024809;  // E_INVALIDARG
inline constexpr std::int32_t kNotFound = -2147024894;         // file or entry not found
inline constexpr std::int32_t kUnspecified = -2147467259;      // E_FAIL
inline constexpr std::int32_t kAbsentObject = -2147467261;     // E_POINTER: a call on no object
inline constexpr std::int32_t kOverflow = -2147352566;         // DISP_E_OVERFLOW
inline constexpr std::int32_t kTypeMismatch = -2147352571;     // DISP_E_TYPEMISMATCH
inline constexpr std::int32_t kNotImplemented = -2147467263;   // E_NOTIMPL
inline constexpr std::int32_t kTimeout = -2147023436;          // ERROR_TIMEOUT as HRESULT
inline constexpr std::int32_t kInvalidData = -2147024883;      // ERROR_INVALID_DATA as HRESULT
}  // namespace error

}  // namespace portwright
