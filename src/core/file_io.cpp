/*
 * Sorts an errno value into one of three failure numbers and joins the system's text to the
 * caller's words; any errno not listed ends as unspecified.
 */
#include "core/file_io.h"

#include <cerrno>
#include <cstring>

namespace portwright {

Failure FailureFromErrno(int error_number, std::string_view what) {
  std::int32_t number = error::kUnspecified;
  if (error_number == EACCES || error_number == EPERM || error_number == EROFS) {
    number = error::kAccessDenied;
  } else if (error_number == ENOENT || error_number == ENOTDIR) {
    number = error::kNotFound;
  }
  return Failure(number, std::string(what) + ": " + std::strerror(error_number));
}

}  // namespace portwright
