#pragma once

#include <string>
#include <string_view>

namespace portwright {

// The UTF-8 text in upper case as the platform converts each character (Windows: CharUpperW;
// elsewhere: towupper in a UTF-8 locale): "confıg" (a dotless i) gives "CONFIG". A byte that
// is no part of valid UTF-8 is kept as it is.
std::string UpperCase(std::string_view utf8);

}  // namespace portwright
