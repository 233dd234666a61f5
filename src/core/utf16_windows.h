#pragma once

#include <string>
#include <string_view>

#include "core/failure.h"

namespace portwright {

// Windows API boundaries speak UTF-16; everything inside the program is UTF-8. Invalid
// sequences become U+FFFD rather than failing, so a path or text always converts.
std::wstring Utf8ToWide(std::string_view utf8);
std::string WideToUtf8(std::wstring_view wide);

// A Failure for a Win32 error code (GetLastError()): access denied and not found as on the
// other platforms, the code as an HRESULT otherwise; the description is `what`, a colon and
// the system's text.
Failure FailureFromWin32(unsigned long code, std::string_view what);

}  // namespace portwright
