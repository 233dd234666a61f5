#pragma once

#include <string>
#include <string_view>

#include "core/failure.h"

namespace portwright {

// UTF-8 inside the program, UTF-16 at the Windows API. Invalid sequences become U+FFFD
// rather than failing: these are texts for people and paths typed by them.
std::wstring Widen(std::string_view utf8);
std::string Narrow(std::wstring_view utf16);

// A Failure for a Win32 error code (GetLastError): its HRESULT as the number; the
// description is `what`, a colon and the system's text for the code.
Failure FailureFromWin32(unsigned long code, std::string_view what);

}  // namespace portwright
